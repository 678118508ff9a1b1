// BuildDisplayTable over the dialog templates that modules register (and on Windows, those
// that modules carry as resources).

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapidisp.h"
#include "mapiguid.h"
#include "mapiptr.h"
#include "mapitags.h"

namespace {

std::mutex registryMutex;
// Keyed by module handle and template id, so one module may register many templates. Every access
// holds registryMutex.
std::map<std::pair<HINSTANCE, ULONG>, DialogTemplate>& Registry() {
  static auto* registry = new std::map<std::pair<HINSTANCE, ULONG>, DialogTemplate>();  // outlives unloading
  return *registry;
}

#if defined(_WIN32)
// On Windows a module carries its templates as DIALOG resources: template `id` of `module`
// read from its resource, or false when the module has none of that number.
class ResourceReader {
 public:
  // Reads fields one after another from [at, end). The first read past end clears ok_ for good,
  // and every later read yields zero, so a truncated resource gives zeros and Ok() false instead
  // of reading beyond end.
  ResourceReader(const BYTE* at, const BYTE* end) : at_(at), end_(end) {}
  bool Ok() const { return ok_; }
  WORD Word() {
    WORD value = 0;
    Take(&value, sizeof value);
    return value;
  }
  DWORD Dword() {
    DWORD value = 0;
    Take(&value, sizeof value);
    return value;
  }
  short Short() { return static_cast<short>(Word()); }
  // A UTF-16 text up to its NUL, in the ANSI code page.
  std::string Text() {
    std::wstring wide;
    // Stops at the NUL unit or at a failed read, so a truncated text ends with ok_ cleared.
    while (ok_) {
      const WORD unit = Word();
      if (!unit) break;
      wide.push_back(static_cast<wchar_t>(unit));
    }
    if (wide.empty()) return {};
    // The first call measures the converted length, and the second converts into a string of
    // exactly that size.
    const int n =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
  }
  // A name or an ordinal (0xFFFF and a number); returns the ordinal, or 0 for a name.
  WORD NameOrOrdinal(std::string* name = nullptr) {
    // Peek does not advance, so a name is read by Text from its first unit. On Windows the units
    // are little-endian, so the bytes FF FF 80 00 yield ordinal 0x0080.
    const WORD first = Peek();
    if (first == 0xFFFF) {
      Word();
      return Word();
    }
    std::string text = Text();
    if (name) *name = std::move(text);
    return 0;
  }
  // Skips padding until the position is a multiple of four bytes from base, the boundary on which
  // each control item of a dialog resource starts.
  void AlignDword(const BYTE* base) {
    while (ok_ && (at_ - base) % 4) ++at_;
  }

 private:
  WORD Peek() {
    WORD value = 0;
    // With fewer than two bytes left Peek gives 0, and the Text read that follows then clears ok_.
    if (end_ - at_ >= 2) std::memcpy(&value, at_, 2);
    return value;
  }
  void Take(void* out, std::size_t n) {
    if (!ok_ || static_cast<std::size_t>(end_ - at_) < n) {
      ok_ = false;
      return;
    }
    std::memcpy(out, at_, n);
    at_ += n;
  }
  const BYTE* at_;
  const BYTE* end_;
  bool ok_ = true;
};

// Reads the header fields in their resource order, then the font when DS_SETFONT is set, then the
// control items. A truncated resource leaves dialog partly filled, but the result is then false.
bool LoadDialogResource(HINSTANCE module, ULONG id, DialogTemplate& dialog) {
  const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5));  // RT_DIALOG
  if (!found) return false;
  const HGLOBAL loaded = LoadResource(module, found);
  const auto* base = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
  if (!base) return false;
  ResourceReader in(base, base + SizeofResource(module, found));
  dialog = DialogTemplate{};
  dialog.style = in.Dword();
  in.Dword();  // extended style
  // The number of control items that follow; it bounds the loop even when some items are skipped.
  const WORD count = in.Word();
  dialog.x = in.Short();
  dialog.y = in.Short();
  dialog.cx = in.Short();
  dialog.cy = in.Short();
  in.NameOrOrdinal();  // menu
  in.NameOrOrdinal();  // class
  dialog.caption = in.Text();
  if (dialog.style & 0x40) {  // DS_SETFONT
    dialog.pointSize = in.Word();
    dialog.fontName = in.Text();
  }
  for (WORD i = 0; i < count && in.Ok(); ++i) {
    in.AlignDword(base);
    DialogControl control{};
    control.style = in.Dword();
    in.Dword();  // extended style
    control.x = in.Short();
    control.y = in.Short();
    control.cx = in.Short();
    control.cy = in.Short();
    control.id = in.Word();
    std::string className;
    // A predefined class comes as an ordinal atom and a custom class as a name, so both forms are
    // tested below.
    const WORD atom = in.NameOrOrdinal(&className);
    control.text = in.Text();
    // Creation data is a byte count followed by that many bytes, skipped here a word at a time.
    const WORD extra = in.Word();
    for (WORD b = 0; b < extra / 2; ++b) in.Word();
    if (atom == 0x0080 || _stricmp(className.c_str(), "Button") == 0) {
      if ((control.style & 0xF) != 7) continue;  // only group boxes among the buttons
      control.controlClass = DialogControlClass::GroupBox;
    } else if (atom == 0x0081 || _stricmp(className.c_str(), "Edit") == 0) {
      control.controlClass = DialogControlClass::Edit;
    } else if (atom == 0x0082 || _stricmp(className.c_str(), "Static") == 0) {
      control.controlClass = DialogControlClass::Label;
    } else {
      // Controls of any other class are left out of the template, so looking up their ids later
      // finds nothing.
      continue;
    }
    dialog.controls.push_back(std::move(control));
  }
  return in.Ok();
}
#endif

// The template id a resource name stands for: an integer resource, or "#<number>" as
// resource scripts write it. Other names are not templates any module registers.
bool TemplateId(LPCSTR name, ULONG& id) {
  // An integer resource carries its id in the pointer value itself: MAKEINTRESOURCEA(101) gives id
  // 101.
  if (IS_INTRESOURCE(name)) {
    id = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(name));
    return true;
  }
  // Examples: "#101" gives 101, while "#", "#12a" (end stops at 'a') and "#70000" (above 0xFFFF)
  // are refused.
  if (name[0] != '#' || !name[1]) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(name + 1, &end, 10);
  if (*end || value > 0xFFFF) return false;
  id = static_cast<ULONG>(value);
  return true;
}

// A control structure followed by its texts, as PR_CONTROL_STRUCTURE carries it.
class Structure {
 public:
  // Starts the byte image with a copy of the fixed structure. Texts appended later follow it, so
  // their offsets count from the structure's first byte.
  template <class T>
  explicit Structure(const T& fixed)
      : bytes_(reinterpret_cast<const BYTE*>(&fixed), reinterpret_cast<const BYTE*>(&fixed) + sizeof fixed) {}
  // Appends a text and returns its offset from the start of the structure.
  ULONG Append(const std::string& text) {
    // Example: on a 12-byte fixed part, appending "Name" returns 12 and grows the image to 17
    // bytes, NUL included.
    const auto offset = static_cast<ULONG>(bytes_.size());
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    return offset;
  }
  // Writes an offset into the structure's member at byte `at`.
  void SetOffset(std::size_t at, ULONG offset) { std::memcpy(bytes_.data() + at, &offset, sizeof offset); }
  std::vector<BYTE>& Bytes() { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

// Builds the control structure of one control; the texts come from the template (labels,
// captions) or the control (edit filters), never from the caller's structure, whose text
// offsets need not point at anything.
HRESULT BuildStructure(const DTCTL& control, const std::string& label, const std::string& component,
                       std::vector<BYTE>& out) {
  // Each case reads its fixed part through this union pointer, so a null pointer is refused before
  // the switch.
  if (!control.ctl.lpv) return MAPI_E_INVALID_PARAMETER;
  // A missing filter becomes "*".
  const std::string filter = control.lpszFilter ? control.lpszFilter : "*";
  // The labelled types take fixed by value, so the caller's structure is never altered; only the
  // copy's label offset is pointed at the appended label.
  auto labelled = [&](auto fixed) {
    fixed.ulbLpszLabel = 0;
    Structure s(fixed);
    s.SetOffset(offsetof(decltype(fixed), ulbLpszLabel), s.Append(label));
    out = std::move(s.Bytes());
    return S_OK;
  };
  switch (control.ulCtlType) {
    case DTCT_LABEL: return labelled(*control.ctl.lplabel);
    case DTCT_GROUPBOX: return labelled(*control.ctl.lpgroupbox);
    case DTCT_CHECKBOX: return labelled(*control.ctl.lpcheckbox);
    case DTCT_BUTTON: return labelled(*control.ctl.lpbutton);
    case DTCT_RADIOBUTTON: return labelled(*control.ctl.lpradiobutton);
    case DTCT_PAGE: {
      DTBLPAGE page = *control.ctl.lppage;
      page.ulbLpszLabel = 0;
      page.ulbLpszComponent = 0;
      Structure s(page);
      s.SetOffset(offsetof(DTBLPAGE, ulbLpszLabel), s.Append(label));
      // An empty component leaves its offset at zero instead of pointing at an empty text.
      if (!component.empty()) s.SetOffset(offsetof(DTBLPAGE, ulbLpszComponent), s.Append(component));
      out = std::move(s.Bytes());
      return S_OK;
    }
    // The edit and combo box cases carry no label here; their only text is the allowed-characters
    // filter.
    case DTCT_EDIT: {
      DTBLEDIT edit = *control.ctl.lpedit;
      Structure s(edit);
      s.SetOffset(offsetof(DTBLEDIT, ulbLpszCharsAllowed), s.Append(filter));
      out = std::move(s.Bytes());
      return S_OK;
    }
    case DTCT_COMBOBOX: {
      DTBLCOMBOBOX combo = *control.ctl.lpcombobox;
      Structure s(combo);
      s.SetOffset(offsetof(DTBLCOMBOBOX, ulbLpszCharsAllowed), s.Append(filter));
      out = std::move(s.Bytes());
      return S_OK;
    }
    // List boxes carry no texts, so their fixed part is copied as it is.
    case DTCT_LBX: out = Structure(*control.ctl.lplbx).Bytes(); return S_OK;
    case DTCT_DDLBX: out = Structure(*control.ctl.lpddlbx).Bytes(); return S_OK;
    case DTCT_MVLISTBOX: out = Structure(*control.ctl.lpmvlbx).Bytes(); return S_OK;
    case DTCT_MVDDLBX: out = Structure(*control.ctl.lpmvddlbx).Bytes(); return S_OK;
    // An unknown control type makes the whole BuildDisplayTable call fail.
    default: return MAPI_E_INVALID_PARAMETER;
  }
}

// The column order of each row. The enumerators double as indexes into values[], and kColumns
// counts them.
enum Column { kRowId, kXPos, kYPos, kDeltaX, kDeltaY, kType, kFlags, kStructure, kControlId, kInstanceKey, kColumns };

}  // namespace

// Replaces any template already held for the same module and id. BuildDisplayTable copies
// templates under the lock, so a later change does not alter a table already built.
void RegisterDialogTemplate(HINSTANCE hInstance, ULONG id, const DialogTemplate& dialog) {
  std::lock_guard guard(registryMutex);
  Registry()[{hInstance, id}] = dialog;
}

void UnregisterDialogTemplate(HINSTANCE hInstance, ULONG id) {
  std::lock_guard guard(registryMutex);
  Registry().erase({hInstance, id});
}

HRESULT STDAPICALLTYPE BuildDisplayTable(LPALLOCATEBUFFER lpAllocateBuffer, LPALLOCATEMORE lpAllocateMore,
                                         LPFREEBUFFER lpFreeBuffer, LPMALLOC, HINSTANCE hInstance, UINT cPages,
                                         LPDTPAGE lpPage, ULONG ulFlags, LPMAPITABLE* lppTable,
                                         LPTABLEDATA* lppTblData) {
  // The outputs are cleared before the other checks, so a call that fails one of these checks
  // leaves them null.
  if (!lppTable) return MAPI_E_INVALID_PARAMETER;
  *lppTable = nullptr;
  if (lppTblData) *lppTblData = nullptr;
  if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer || !lpPage || cPages == 0) return MAPI_E_INVALID_PARAMETER;
  // MAPI_UNICODE is tested first so that it gets MAPI_E_BAD_CHARWIDTH; any other set flag gets
  // MAPI_E_UNKNOWN_FLAGS.
  if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (ulFlags) return MAPI_E_UNKNOWN_FLAGS;

  // Copies of the templates, so that the registry's lock is not held while the table fills.
  std::vector<DialogTemplate> dialogs;
  try {
    std::lock_guard guard(registryMutex);
    for (UINT p = 0; p < cPages; ++p) {
      ULONG id = 0;
      // Each page must name its template by number. A missing name, or one TemplateId refuses,
      // ends the call with MAPI_E_NOT_FOUND.
      if (!lpPage[p].lpszResourceName || !TemplateId(lpPage[p].lpszResourceName, id)) return MAPI_E_NOT_FOUND;
      // A template registered in code takes precedence over a module resource with the same id.
      const auto found = Registry().find({hInstance, id});
      if (found != Registry().end()) {
        dialogs.push_back(found->second);
        continue;
      }
#if defined(_WIN32)
      if (DialogTemplate dialog; LoadDialogResource(hInstance, id, dialog)) {
        dialogs.push_back(std::move(dialog));
        continue;
      }
#endif
      return MAPI_E_NOT_FOUND;
    }
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }

  // PR_ROWID, passed to CreateTable as the index column, is given a distinct number on every row
  // by rowId.
  SizedSPropTagArray(kColumns, columns) = {kColumns,
                                           {PR_ROWID, PR_XPOS, PR_YPOS, PR_DELTAX, PR_DELTAY, PR_CONTROL_TYPE,
                                            PR_CONTROL_FLAGS, PR_CONTROL_STRUCTURE, PR_CONTROL_ID, PR_INSTANCE_KEY}};
  ComPtr<ITableData> data;
  if (const SCODE sc = CreateTable(&IID_IMAPITableData, lpAllocateBuffer, lpAllocateMore, lpFreeBuffer, nullptr,
                                   TBLTYPE_SNAPSHOT, PR_ROWID, reinterpret_cast<LPSPropTagArray>(&columns), data.put());
      FAILED(sc))
    return sc;

  try {
    LONG rowId = 0;
    for (UINT p = 0; p < cPages; ++p) {
      const DTPAGE& page = lpPage[p];
      const DialogTemplate& dialog = dialogs[p];
      if (page.cctl && !page.lpctl) return MAPI_E_INVALID_PARAMETER;
      // The union holds a help-component string or a small integer item id.
      std::string component;
      // An ulItemID above 0xFFFF is read as the component pointer sharing the union. Smaller
      // values, such as 101, are item ids and give no component.
      if (page.ulItemID > 0xFFFF && page.lpszComponent) component = page.lpszComponent;
      for (ULONG c = 0; c < page.cctl; ++c) {
        const DTCTL& control = page.lpctl[c];
        // A DTCT_PAGE control spans the whole dialog and uses its caption as label. Every other
        // control takes its position, size and text from the template item whose id matches
        // ulItemID.
        int x = 0, y = 0, cx = dialog.cx, cy = dialog.cy;
        std::string label = dialog.caption;
        if (control.ulCtlType != DTCT_PAGE) {
          const DialogControl* item = dialog.Find(control.ulItemID);
          // A control with no matching item in the template fails the whole call.
          if (!item) return MAPI_E_NOT_FOUND;
          x = item->x;
          y = item->y;
          cx = item->cx;
          cy = item->cy;
          label = item->text;
        }
        std::vector<BYTE> structure;
        if (const HRESULT hr = BuildStructure(control, label, component, structure); FAILED(hr)) return hr;
        std::vector<BYTE> controlId;
        // PR_CONTROL_ID holds the caller's notification bytes when they are given, else the raw
        // bytes of ulItemID.
        if (control.lpbNotif && control.cbNotif)
          controlId.assign(control.lpbNotif, control.lpbNotif + control.cbNotif);
        else
          controlId.assign(reinterpret_cast<const BYTE*>(&control.ulItemID),
                           reinterpret_cast<const BYTE*>(&control.ulItemID) + sizeof control.ulItemID);

        // Every MAPI table's rows carry an instance key; here the row's number, as bytes.
        const LONG instance = rowId;
        SPropValue values[kColumns] = {};
        // rowId++ gives this row its number and the next row the following one; instance was taken
        // before the increment, so it equals this row's PR_ROWID.
        const std::pair<ULONG, LONG> longs[] = {{PR_ROWID, rowId++},
                                                {PR_XPOS, x},
                                                {PR_YPOS, y},
                                                {PR_DELTAX, cx},
                                                {PR_DELTAY, cy},
                                                {PR_CONTROL_TYPE, static_cast<LONG>(control.ulCtlType)},
                                                {PR_CONTROL_FLAGS, static_cast<LONG>(control.ulCtlFlags)}};
        // The first seven columns, kRowId through kFlags, are long values and take their values
        // from longs in the same order.
        for (int i = 0; i < kStructure; ++i) {
          values[i].ulPropTag = longs[i].first;
          values[i].Value.l = longs[i].second;
        }
        values[kStructure].ulPropTag = PR_CONTROL_STRUCTURE;
        values[kStructure].Value.bin = {static_cast<ULONG>(structure.size()), structure.data()};
        values[kControlId].ulPropTag = PR_CONTROL_ID;
        values[kControlId].Value.bin = {static_cast<ULONG>(controlId.size()), controlId.data()};
        values[kInstanceKey].ulPropTag = PR_INSTANCE_KEY;
        values[kInstanceKey].Value.bin = {sizeof instance, reinterpret_cast<LPBYTE>(const_cast<LONG*>(&instance))};
        SRow row{0, kColumns, values};
        // Rows are keyed by PR_ROWID, which never repeats here, so each control adds one row in
        // page and control order.
        if (const HRESULT hr = data->HrModifyRow(&row); FAILED(hr)) return hr;
      }
    }
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }

  // The view is opened over the snapshot table; the table data itself is handed out only when
  // lppTblData is given.
  if (const HRESULT hr = data->HrGetView(nullptr, nullptr, 0, lppTable); FAILED(hr)) return hr;
  if (lppTblData) *lppTblData = data.detach();
  return S_OK;
}
