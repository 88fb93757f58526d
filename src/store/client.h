#pragma once

#include "tableschema.h"

// The shop's buyers, in reference.db.
class Client
{
public:
    static TableSchema schema();
};
