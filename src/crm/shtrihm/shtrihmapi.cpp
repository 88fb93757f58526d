#include "shtrihmapi.h"

namespace {
struct PropInfo
{
    const char *name;
    Shtrihm::Kind kind;
};
#define QB_SHTRIHM_PROP_INFO(name, kind) {#name, Shtrihm::Kind::kind},
const PropInfo props[ShtrihmPropCount] = {QB_SHTRIHM_PROPS(QB_SHTRIHM_PROP_INFO)};
#undef QB_SHTRIHM_PROP_INFO
#define QB_SHTRIHM_METHOD_NAME(name) #name,
const char *const methods[ShtrihmMethodCount] = {QB_SHTRIHM_METHODS(QB_SHTRIHM_METHOD_NAME)};
#undef QB_SHTRIHM_METHOD_NAME
} // namespace
const char *Shtrihm::name(ShtrihmProp prop)
{
    return props[int(prop)].name;
}

Shtrihm::Kind Shtrihm::kind(ShtrihmProp prop)
{
    return props[int(prop)].kind;
}

const char *Shtrihm::name(ShtrihmMethod method)
{
    return methods[int(method)];
}

ShtrihmProp Shtrihm::summ(int number)
{
    return ShtrihmProp(int(ShtrihmProp::Summ1) + qBound(1, number, 16) - 1);
}
