#pragma once

#include "platform/com/Unknown.h"

// Makes a new `Updater` object (the class table's create function).
platform::com::HRESULT CreateUpdater(platform::com::IUnknown* outer, const platform::com::IID& iid,
                                     void** object);
