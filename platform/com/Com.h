#pragma once

// The class layer: interfaces, objects, smart pointers, creation and registration.
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassInfo.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/Object.h"
#include "platform/com/Result.h"
#include "platform/com/Runtime.h"
#include "platform/com/Unknown.h"
