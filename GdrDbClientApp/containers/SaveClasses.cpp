/*
 * Offers the PSP, PS3 and WII save operations as COM-style objects and lists their classes in a
 * table. A template over the interface implements the shared methods: each runs its body through
 * Guarded and forwards to m_save, which is built from the class's profile. In these methods the
 * HRESULT tells whether the call itself ran, while errorCode carries the outcome of the container
 * operation. S_OK with a non-zero errorCode is therefore an ordinary failure report, and callers
 * must look at both.
 */
#include "GdrDbClientApp/containers/SaveClasses.h"

#include <new>

#include "GdrDbClientApp/containers/ConsoleSave.h"
#include "GdrDbClientApp/containers/SaveClassTable.h"
#include "platform/com/Object.h"
#include "platform/com/Server.h"

using namespace platform::com;

namespace
{

// Runs one method body: a missing errorCode gets a local one, errorCode starts at 0, and running out of
// memory ends the call with E_FAIL and the code set so far.
template <class Body> HRESULT Guarded(int32_t* errorCode, Body&& body)
{
    // Gives code real storage in both cases, so the bodies can write it without a null test.
    int32_t local = 0;
    int32_t& code = errorCode ? *errorCode : local;
    code = 0;
    try
    {
        // code refers to the caller's variable, so a value stored before an exception survives it.
        // The catch takes exceptions of every type, so none crosses the interface.
        return body(code);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

// The methods every console save class has; the interface decides the slot order.
template <class Interface> class CConsoleSaveObject : public Object<Interface, ISaveInfoAttributes>
{
public:
    HRESULT CreateSave(const std::string& sourceDirectory, const std::string& destinationDirectory,
                       int32_t overwrite, int32_t corvane, int32_t* errorCode) override
    {
        return Guarded(errorCode,
                       [&](int32_t& code)
                       {
                           // Any non-zero flag counts as true. S_OK is returned whatever code
                           // says, so a failed save shows in errorCode alone.
                           m_save.CreateSave(sourceDirectory, destinationDirectory, overwrite != 0,
                                             corvane != 0, code);
                           return S_OK;
                       });
    }

    HRESULT RestoreSave(const std::string& saveFile, const std::string& destinationDirectory,
                        int32_t overwrite, int32_t createFolder, int32_t* errorCode) override
    {
        return Guarded(errorCode,
                       [&](int32_t& code)
                       {
                           // As in CreateSave, a caller that passes a null errorCode cannot tell a
                           // failed restore from a finished one, unless an exception ended the
                           // call.
                           m_save.RestoreSave(saveFile, destinationDirectory, overwrite != 0,
                                              createFolder != 0, code);
                           return S_OK;
                       });
    }

    HRESULT GetSaveInfo(const std::string& saveFile, std::string* xmlInfo, int32_t* errorCode) override
    {
        return Guarded(errorCode,
                       [&](int32_t& code)
                       {
                           // Refused before any work and with code still 0, so E_POINTER is the
                           // only sign of a missing output.
                           if (!xmlInfo)
                               return E_POINTER;
                           // Filled locally first, so the caller's string stays unchanged when
                           // code is non-zero or an exception ends the call.
                           std::string text;
                           m_save.GetSaveInfo(saveFile, text, code);
                           if (code == 0)
                               *xmlInfo = std::move(text);
                           return S_OK;
                       });
    }

    HRESULT GetSaveInfoAttributes(const std::string& saveFile, SaveInfoAttributes* attributes,
                                  int32_t* errorCode) override
    {
        return Guarded(errorCode,
                       [&](int32_t& code)
                       {
                           if (!attributes)
                               return E_POINTER;
                           // Collected in a local and moved out only on success, so the caller
                           // does not receive a half-filled structure.
                           SaveInfoAttributes read;
                           m_save.GetSaveInfoAttributes(saveFile, read, code);
                           if (code == 0)
                               *attributes = std::move(read);
                           return S_OK;
                       });
    }

    HRESULT UpdateSaveInfo(const std::string& saveFile, const std::string& xmlInfo,
                           int32_t* errorCode) override
    {
        return Guarded(errorCode,
                       [&](int32_t& code)
                       {
                           m_save.UpdateSaveInfo(saveFile, xmlInfo, code);
                           return S_OK;
                       });
    }

    HRESULT CreateXMLInfo(const std::string& sourceDirectory, std::string* xmlInfo,
                          int32_t* errorCode) override
    {
        return Guarded(errorCode,
                       [&](int32_t& code)
                       {
                           // Tested before CreateXMLInfo runs, so a null pointer cannot lead to an
                           // info file being written for a text nobody receives.
                           if (!xmlInfo)
                               return E_POINTER;
                           std::string text;
                           // A non-zero code other than E_SAVE_INFO_FILE leaves *xmlInfo as it
                           // was.
                           m_save.CreateXMLInfo(sourceDirectory, text, code);
                           // The text is handed back even when the info file could not be saved.
                           if (code == 0 || code == containers::E_SAVE_INFO_FILE)
                               *xmlInfo = std::move(text);
                           return S_OK;
                       });
    }

protected:
    // Protected, because the profile is chosen by the derived class and not by whoever creates the
    // object.
    explicit CConsoleSaveObject(const ContainerProfile& profile) : m_save(profile) {}

    // Protected rather than private because CPSP::CreateVideo calls it directly.
    CConsoleSave m_save;

private:
    ModuleLock m_moduleLock;
};

class CPSP final : public CConsoleSaveObject<IPSP>
{
public:
    CPSP() : CConsoleSaveObject(PSP_PROFILE) {}

    HRESULT CreateVideo(const std::string& videoFile, const std::string& destinationDirectory,
                        int32_t overwrite, int32_t corvane, int32_t* errorCode) override
    {
        return Guarded(errorCode,
                       [&](int32_t& code)
                       {
                           // Unlike the shared methods, this one turns a false result into E_FAIL,
                           // so a failure shows in the HRESULT as well as in any code that was
                           // set.
                           return m_save.CreateVideo(videoFile, destinationDirectory, overwrite != 0,
                                                     corvane != 0, code)
                                      ? S_OK
                                      : E_FAIL;
                       });
    }
};

class CPS3 final : public CConsoleSaveObject<IPS3>
{
public:
    CPS3() : CConsoleSaveObject(PS3_PROFILE) {}
};

class CWII final : public CConsoleSaveObject<IWII>
{
public:
    CWII() : CConsoleSaveObject(WII_PROFILE) {}
};

} // namespace

// The classes above have internal linkage, so other code creates them through the functions listed
// here. Each row must pair a CLSID with its own class. The size 3 is repeated in SaveClassTable.h,
// so adding a class means changing both.
const ClassInfo SAVE_CLASSES[3] = {
    {CLSID_PSP, "PSP Class", "GdrDbClientApp.PSP.1", "GdrDbClientApp.PSP", ThreadingModel::Apartment,
     &CreateObject<CPSP>},
    {CLSID_PS3, "PS3 Class", "GdrDbClientApp.PS3.1", "GdrDbClientApp.PS3", ThreadingModel::Apartment,
     &CreateObject<CPS3>},
    {CLSID_WII, "WII Class", "GdrDbClientApp.WII.1", "GdrDbClientApp.WII", ThreadingModel::Apartment,
     &CreateObject<CWII>},
};
