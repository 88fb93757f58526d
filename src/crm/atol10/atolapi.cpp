/*
 * Finds a call's name in a table built from the same list as the enum.
 */
#include "atolapi.h"

const char *atolCallName(AtolCall call)
{
#define QB_ATOL_CALL_NAME(name, function) #function,
    static const char *const names[AtolCallCount] = {QB_ATOL_CALLS(QB_ATOL_CALL_NAME)};
#undef QB_ATOL_CALL_NAME
    const int i = int(call);
    return i >= 0 && i < AtolCallCount ? names[i] : "unknown";
}
