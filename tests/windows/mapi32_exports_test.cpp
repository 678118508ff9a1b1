// mapi32.dll's exports as a client finds them with GetProcAddress: MAPI's utilities under
// their 32-bit stdcall names on both architectures (and on 64-bit Windows under their plain
// names too), each bound to the function of that name.
#include <gtest/gtest.h>
#include <objidl.h>  // IMalloc
#include <windows.h>

#include <string>

namespace {

// One row per export: argumentBytes is the number after the "@" in its decorated name, and
// plainOn32Bit marks the rows whose undecorated name must also resolve in a 32-bit build.
struct Export {
  const char* name;
  int argumentBytes;
  bool plainOn32Bit;  // the session and memory calls
};

constexpr Export kExports[] = {
    {"MAPIAllocateBuffer", 8, true},
    {"MAPIAllocateMore", 12, true},
    {"MAPIFreeBuffer", 4, true},
    {"MAPIInitialize", 4, true},
    {"MAPIUninitialize", 0, true},
    {"MAPILogonEx", 20, true},
    {"MAPIAdminProfiles", 8, true},
    {"CreateTable", 36, false},
    {"BuildDisplayTable", 40, false},
    {"PpropFindProp", 12, false},
    {"FPropContainsProp", 12, false},
    {"LPropCompareProp", 8, false},
    {"FPropCompareProp", 12, false},
    {"PropCopyMore", 16, false},
    {"ScCountProps", 12, false},
    {"ScCopyProps", 16, false},
    {"ScDupPropset", 16, false},
    {"FreeProws", 4, false},
    {"FreePadrlist", 4, false},
    {"ScInitMapiUtil", 4, false},
    {"DeinitMapiUtil", 0, false},
    {"UlPropSize", 4, false},
    {"LpValFindProp", 12, false},
    {"ScRelocProps", 20, false},
    {"FBadRglpszA", 8, false},
    {"FBadRglpszW", 8, false},
    {"FBadRowSet", 4, false},
    {"FBadRow", 4, false},
    {"FBadPropTag", 4, false},
    {"FBadProp", 4, false},
    {"FBadColumnSet", 4, false},
    {"CreateIProp", 24, false},
    {"SwapPword", 8, false},
    {"SwapPlong", 8, false},
    {"HexFromBin", 12, false},
    {"FBinFromHex", 8, false},
    {"UFromSz", 4, false},
    {"UlFromSzHex", 4, false},
    {"CbOfEncoded", 4, false},
    {"IsBadBoundedStringPtr", 8, false},
    {"MAPIGetDefaultMalloc", 0, false},
    {"HrGetOneProp", 12, false},
    {"HrSetOneProp", 8, false},
    {"HrQueryAllRows", 24, false},
    {"FPropExists", 8, false},
};

class Mapi32 : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("mapi32.dll");
    // If the library cannot be loaded, the test stops here and module_ stays null.
    ASSERT_NE(module_, nullptr);
    // Only ours exports this: the system's own MAPI did not answer in its place.
    ASSERT_NE(Find(sizeof(void*) == 8 ? "PxMAPILastError" : "PxMAPILastError@0"), nullptr);
  }
  void TearDown() override {
    // Skipped when loading failed, so FreeLibrary is never handed a null module.
    if (module_) FreeLibrary(module_);
  }
  // GetProcAddress yields null for any name the module does not export, which the tests rely on to
  // tell present names from absent ones.
  FARPROC Find(const std::string& name) const { return GetProcAddress(module_, name.c_str()); }
  template <class Function>
  Function Find(const char* name) const {
    // Going through void* turns the generic FARPROC into the caller's typed stdcall pointer; a
    // null lookup stays null.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(Find(std::string(name))));
  }

  HMODULE module_ = nullptr;
};

TEST_F(Mapi32, ExportsEachFunctionUnderMapisNames) {
  for (const Export& e : kExports) {
    // For example {"MAPIAllocateMore", 12, true} gives "MAPIAllocateMore@12".
    const std::string decorated = std::string(e.name) + "@" + std::to_string(e.argumentBytes);
    SCOPED_TRACE(decorated);
    const FARPROC byDecorated = Find(decorated);
    EXPECT_NE(byDecorated, nullptr);
    const FARPROC byPlain = Find(e.name);
    // On 64-bit every plain name must reach the same address as its decorated one; on 32-bit only
    // flagged rows may, and the rest must not be exported plainly.
    if (sizeof(void*) == 8 || e.plainOn32Bit) {
      EXPECT_EQ(byPlain, byDecorated);
    } else {
      EXPECT_EQ(byPlain, nullptr);
    }
  }
}

TEST_F(Mapi32, TheDecoratedNamesCallTheirFunctions) {
  using ScInitMapiUtilFn = LONG(WINAPI*)(ULONG);
  using UFromSzFn = UINT(WINAPI*)(LPCSTR);
  using FBadPropTagFn = ULONG(WINAPI*)(ULONG);
  using MAPIGetDefaultMallocFn = IMalloc*(WINAPI*)();
  using DeinitMapiUtilFn = void(WINAPI*)();
  const auto init = Find<ScInitMapiUtilFn>("ScInitMapiUtil@4");
  const auto number = Find<UFromSzFn>("UFromSz@4");
  const auto badTag = Find<FBadPropTagFn>("FBadPropTag@4");
  const auto malloc = Find<MAPIGetDefaultMallocFn>("MAPIGetDefaultMalloc@0");
  const auto deinit = Find<DeinitMapiUtilFn>("DeinitMapiUtil@0");
  ASSERT_TRUE(init && number && badTag && malloc && deinit);
  // Initialization comes first and must return zero, the success code, before the other utilities
  // are called.
  EXPECT_EQ(init(0), 0);
  // The decimal string is parsed to its unsigned value.
  EXPECT_EQ(number("105679"), 105679u);
  EXPECT_EQ(badTag(0x3001001E), 0u);  // a text
  // This tag differs from the previous one only in its low word, and this one must be reported as
  // bad.
  EXPECT_NE(badTag(0x30010049), 0u);
  // MAPI's allocator is the local heap: what it hands out, LocalSize measures.
  IMalloc* allocator = malloc();
  ASSERT_NE(allocator, nullptr);
  void* block = allocator->Alloc(61);
  ASSERT_NE(block, nullptr);
  // Equal sizes show the block came from the local heap, so LocalFree releases it.
  EXPECT_EQ(allocator->GetSize(block), LocalSize(block));
  LocalFree(block);
  // Pairs with the init call above, after the allocator is no longer used.
  deinit();
}

}  // namespace
