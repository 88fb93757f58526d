/*
 * Expands the property and method lists into name and kind tables indexed by enum value, so a
 * lookup is a plain array read.
 */
#include "shtrihmapi.h"

namespace {
struct PropInfo
{
    const char *name;
    ShtrihmProps::Kind kind;
};
#define QB_SHTRIHM_PROP_INFO(name, kind) {#name, ShtrihmProps::Kind::kind},
const PropInfo props[ShtrihmPropCount] = {QB_SHTRIHM_PROPS(QB_SHTRIHM_PROP_INFO)};
#undef QB_SHTRIHM_PROP_INFO
#define QB_SHTRIHM_METHOD_NAME(name) #name,
const char *const methods[ShtrihmMethodCount] = {QB_SHTRIHM_METHODS(QB_SHTRIHM_METHOD_NAME)};
#undef QB_SHTRIHM_METHOD_NAME
} // namespace
const char *ShtrihmProps::name(ShtrihmProp prop)
{
    return props[int(prop)].name;
}

ShtrihmProps::Kind ShtrihmProps::kind(ShtrihmProp prop)
{
    return props[int(prop)].kind;
}

const char *ShtrihmProps::name(ShtrihmMethod method)
{
    return methods[int(method)];
}

// Relies on Summ1 to Summ16 being neighbours in the list. Numbers outside 1..16 are clamped: 0
// gives Summ1, 20 gives Summ16.
ShtrihmProp ShtrihmProps::summ(int number)
{
    return ShtrihmProp(int(ShtrihmProp::Summ1) + qBound(1, number, 16) - 1);
}
