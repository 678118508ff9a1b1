// Profile sections: non-transacted property objects whose every change is on disk when the
// call returns.
#include <cstring>

#include "mapiinternal.h"
#include "profilefile.h"

namespace pxmapi {
namespace {

// Each instance names one section of one profile by profile name and section UID and keeps no
// properties of its own. Every call reads the profile through ReadProfile or changes it through
// ChangeProfile.
class ProfSect final : public PropObject<IProfSect> {
 public:
  ProfSect(std::string profile, const MAPIUID& uid, bool writable)
      : profile_(std::move(profile)), uid_(uid), writable_(writable) {}

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    return AnswerLastError(hResult, ulFlags, lppMAPIError);
  }
  // Changes are on disk already.
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                     LPSPropValue* lppPropArray) override {
    // MAPI_UNICODE is refused before the profile is read.
    if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    // Mine picks this section from the profile just read and fails with MAPI_E_OBJECT_DELETED if
    // the section has been removed since OpenSection found it.
    return Run([&] { return AnswerProps(Mine(ReadProfile(profile_)).props, lpPropTagArray, lpcValues, lppPropArray); });
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) override {
    if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    return Run([&] { return AnswerPropList(Mine(ReadProfile(profile_)).props, lppPropTagArray); });
  }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                     LPSPropProblemArray* lppProblems) override {
    // The problem pointer is cleared first, so it is null on every early return. A null array is
    // refused only when cValues is nonzero, and the access check comes after that parameter check.
    if (lppProblems) *lppProblems = nullptr;
    if (cValues && !lpPropArray) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    return Run([&] {
      std::vector<SPropProblem> problems;
      std::vector<OwnedProp> copies;
      for (ULONG i = 0; i < cValues; ++i) {
        const ULONG type = PROP_TYPE(lpPropArray[i].ulPropTag);
        if (type == PT_ERROR || type == PT_NULL || type == PT_OBJECT || type == PT_UNSPECIFIED ||
            PROP_ID(lpPropArray[i].ulPropTag) == PROP_ID_NULL) {
          problems.push_back(SPropProblem{i, lpPropArray[i].ulPropTag, MAPI_E_INVALID_TYPE});
          continue;
        }
        try {
          // Each value is copied and checked before the profile is touched. A value that CopyProp
          // or FormatCheck rejects becomes a problem carrying the Failure's code and is not
          // written, while the values that pass are still written.
          OwnedProp copy = CopyProp(lpPropArray[i]);
          FormatCheck(*copy);
          copies.push_back(std::move(copy));
        } catch (const Failure& failure) {
          problems.push_back(SPropProblem{i, lpPropArray[i].ulPropTag, failure.hr});
        }
      }
      // A call whose values were all refused, or that had none, still goes through ChangeProfile
      // with nothing to store.
      ChangeProfile(profile_, [&](ProfileData& profile) {
        Section& section = Mine(profile);
        // Properties are keyed by ID, so a value replaces whatever is stored under the same ID,
        // whatever its type. The stored value is a fresh CopyProp of the checked copy.
        for (OwnedProp& copy : copies) section.props[PROP_ID(copy->ulPropTag)] = CopyProp(*copy);
      });
      // A problem array is made only when there are problems. It comes from MAPIAllocateBuffer, so
      // the caller releases it with MAPIFreeBuffer.
      if (lppProblems && !problems.empty()) *lppProblems = Problems(problems);
    });
  }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) override {
    if (lppProblems) *lppProblems = nullptr;
    if (!lpPropTagArray) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    return Run([&] {
      std::vector<SPropProblem> problems;
      ChangeProfile(profile_, [&](ProfileData& profile) {
        // The list is emptied at the start of each run of the lambda, so the report matches only
        // the last pass if ChangeProfile runs it more than once.
        problems.clear();
        Section& section = Mine(profile);
        for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
          const ULONG tag = lpPropTagArray->aulPropTag[i];
          // Deletion is by ID alone. A tag with no stored value is reported as MAPI_E_NOT_FOUND,
          // and the other tags are still deleted.
          if (!section.props.erase(PROP_ID(tag))) problems.push_back(SPropProblem{i, tag, MAPI_E_NOT_FOUND});
        }
      });
      if (lppProblems && !problems.empty()) *lppProblems = Problems(problems);
    });
  }

 protected:
  // Only IMAPIProp and IProfSect are answered here.
  bool Is(REFIID riid) const override { return riid == IID_IMAPIProp || riid == IID_IProfSect; }

 private:
  // The lookup is repeated on every call rather than kept, because the section can vanish between
  // calls.
  Section& Mine(ProfileData& profile) const {
    Section* section = profile.Find(uid_);
    if (!section) Fail(MAPI_E_OBJECT_DELETED, "section " + UidText(uid_) + " of profile \"" + profile_ + "\" is gone");
    return *section;
  }
  // The const overload only lends constness. Mine never changes the profile it looks in.
  const Section& Mine(const ProfileData& profile) const { return Mine(const_cast<ProfileData&>(profile)); }
  // A temporary profile is given this overload, which moves the section out so that it outlives
  // the temporary.
  Section Mine(ProfileData&& profile) const { return std::move(Mine(profile)); }

  // A value the file cannot hold is refused before anything is written.
  static void FormatCheck(const SPropValue& value) {
    // The probe is a profile of one empty section holding only this value. FormatProfile's output
    // is discarded, and only a Failure it throws matters to SetProps.
    ProfileData probe;
    probe.sections.push_back(Section{});
    probe.sections.back().props.emplace(PROP_ID(value.ulPropTag), CopyProp(value));
    FormatProfile(probe);
  }

  // Problem entries are plain structures, so one memcpy fills the array after its count.
  static LPSPropProblemArray Problems(const std::vector<SPropProblem>& problems) {
    LPSPropProblemArray array = nullptr;
    Check(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropProblemArray(problems.size())),
                             reinterpret_cast<LPVOID*>(&array)),
          "out of memory");
    array->cProblem = static_cast<ULONG>(problems.size());
    std::memcpy(array->aProblem, problems.data(), problems.size() * sizeof(SPropProblem));
    return array;
  }

  // All three are fixed at open, so MAPI_MODIFY decides for the object's whole life whether
  // SetProps and DeleteProps may write.
  const std::string profile_;
  const MAPIUID uid_;
  const bool writable_;
};

}  // namespace

// The output is cleared before any other check, so it is null on every failure.
HRESULT OpenSection(const std::string& profile, const MAPIUID& uid, ULONG ulFlags, LPPROFSECT* lppProfSect) {
  if (!lppProfSect) return MAPI_E_INVALID_PARAMETER;
  *lppProfSect = nullptr;
  if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  return Run([&] {
    // The section must exist when opened, which gives MAPI_E_NOT_FOUND here. Later calls report a
    // missing section as MAPI_E_OBJECT_DELETED instead.
    if (!ReadProfile(profile).Find(uid))
      Fail(MAPI_E_NOT_FOUND, "profile \"" + profile + "\" has no section " + UidText(uid));
    *lppProfSect = new ProfSect(profile, uid, (ulFlags & MAPI_MODIFY) != 0);
  });
}

}  // namespace pxmapi
