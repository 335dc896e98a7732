#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filtergraph/Unknown.h"

namespace platform::filtergraph
{

// Filters with this merit are never picked when a graph is built automatically.
inline constexpr uint32_t MERIT_DO_NOT_USE = 0x00200000;

struct PinMediaType
{
    Guid majorType;
    Guid subType;
};

// How a filter's registration describes one of its pins.
struct PinRegistration
{
    std::string_view name;
    bool rendered = false;
    bool output = false;
    bool zero = false; // the filter may have none of this pin
    bool many = false; // ... or several
    CLSID connectsToFilter;
    std::string_view connectsToPin;
    std::span<const PinMediaType> types;
};

struct FilterRegistration
{
    CLSID clsid;
    std::string_view name;
    uint32_t merit = MERIT_DO_NOT_USE;
    std::span<const PinRegistration> pins;
};

// What the filter registry holds for one filter.
struct PinRecord
{
    std::string name;
    bool rendered = false;
    bool output = false;
    bool zero = false;
    bool many = false;
    CLSID connectsToFilter;
    std::string connectsToPin;
    std::vector<PinMediaType> types;
};

struct FilterRecord
{
    CLSID clsid;
    std::string name;
    uint32_t merit = 0;
    std::vector<PinRecord> pins;
};

// The per-user filter registry, beside the class registry: "filters.ini".
std::filesystem::path FilterRegistryPath();

// Writes the filter's entry, replacing an earlier one. E_INVALIDARG for a name that cannot be stored,
// com::REGDB_E_WRITEREGDB when the file cannot be written (it is then left as it was).
HRESULT RegisterFilter(const FilterRegistration& filter);
// S_OK also when the filter was not registered.
HRESULT UnregisterFilter(const CLSID& clsid);
std::optional<FilterRecord> FindRegisteredFilter(const CLSID& clsid);

// Makes an object through its class's create function (`create(outer, &result)`) and hands out `iid`
// from its non-delegating side: a create function for the class layer's factories.
using UnknownCreateFunction = Unknown* (*)(IUnknown* outer, HRESULT* result);
template <UnknownCreateFunction Create> HRESULT CreateUnknown(IUnknown* outer, const IID& iid, void** object)
{
    if (!object)
        return com::E_POINTER;
    *object = nullptr;
    if (outer && iid != IUnknown::Iid)
        return com::CLASS_E_NOAGGREGATION;
    HRESULT result = com::S_OK;
    Unknown* created = Create(outer, &result);
    if (!created)
        return com::FAILED(result) ? result : com::E_OUTOFMEMORY;
    created->NonDelegatingAddRef();
    if (com::SUCCEEDED(result))
        result = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();
    return result;
}

} // namespace platform::filtergraph
