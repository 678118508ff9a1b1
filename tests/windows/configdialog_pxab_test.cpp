// The configuration dialog the way a user meets it on Windows: pxab.exe configures a profile's
// address book through MAPI, ABServiceEntry in pxbl.dll shows the form, and this program, a
// separate process, fills it in and presses OK or Cancel. The profile is then read back with
// pxab.exe. Exit code 0 when every check holds. Runs under Wine: scripts/test windows.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "resources/configform.h"

namespace {
int failures = 0;

#define CHECK(condition) Check((condition), #condition, __LINE__)

void Check(bool ok, const char* what, int line) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "configdialog_pxab_test.cpp:%d: failed: %s\n", line, what);
}

std::string Here() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of("\\/"));
}

const std::string kPxab = Here() + "\\pxab.exe";

// Starts pxab.exe with `arguments`; its output goes to `output` when given.
HANDLE Start(const std::string& arguments, HANDLE output = nullptr) {
  std::string command = "\"" + kPxab + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr, &startup,
                      &process))
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD Finish(HANDLE process) {
  if (!process) return 255;
  DWORD code = 255;
  if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// Runs pxab.exe to its end; what it printed.
std::string Run(const std::string& arguments, DWORD* code = nullptr) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return {};
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  HANDLE process = Start(arguments, write);
  CloseHandle(write);
  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  CloseHandle(read);
  const DWORD status = Finish(process);
  if (code) *code = status;
  return output;
}

// The form's window in the process `id`, once it is shown.
HWND WaitForForm(DWORD id) {
  struct Search {
    DWORD id;
    HWND found;
  } search{id, nullptr};
  for (int i = 0; i < 1500 && !search.found; ++i) {
    EnumWindows(
        [](HWND window, LPARAM data) CALLBACK -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (owner != s->id || !IsWindowVisible(window) || !GetDlgItem(window, ConfigFormControlId("EditDisplayName")))
            return TRUE;
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return search.found;
}

std::string Text(HWND window) {
  char buffer[512] = {};
  SendMessageA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs "profile configure --dialog" and lets `drive` act on the form.
DWORD ConfigureWithDialog(void (*drive)(HWND form)) {
  HANDLE process = Start("profile configure e2e --dialog");
  CHECK(process != nullptr);
  if (!process) return 255;
  HWND form = WaitForForm(GetProcessId(process));
  CHECK(form != nullptr);
  if (form) {
    drive(form);
  } else {
    TerminateProcess(process, 3);
  }
  return Finish(process);
}
}  // namespace

int main() {
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  const std::string profiles = std::string(temp) + "pxb-configdialog-pxab";
  CreateDirectoryA(profiles.c_str(), nullptr);
  SetEnvironmentVariableA("PXAB_PROFILE_DIR", profiles.c_str());
  Run("profile delete e2e");
  DWORD code = 0;
  Run("profile create e2e --set DisplayName=Staff --set ServerName=ldap.example.org --set SearchDN=dc=example,dc=org "
      "--set SearchString=(mail=*) --set CacheFileName=cache00.pxb",
      &code);
  CHECK(code == 0);
  const std::string before = Run("profile show e2e");
  CHECK(Contains(before, "\"DisplayName\": \"Staff\""));

  // OK: the edited values reach the profile.
  code = ConfigureWithDialog([](HWND form) {
    CHECK(Text(form) == "Pernix LDAP Address Book");  // the caption is the backend's name
    CHECK(Text(GetDlgItem(form, ConfigFormControlId("EditDisplayName"))) == "Staff");
    SendMessageA(GetDlgItem(form, ConfigFormControlId("EditDisplayName")), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(" Staff book "));
    SendMessageA(GetDlgItem(form, ConfigFormControlId("RadioButtonLastName")), BM_CLICK, 0, 0);
    PostMessageA(GetDlgItem(form, IDOK), BM_CLICK, 0, 0);
  });
  CHECK(code == 0);
  const std::string edited = Run("profile show e2e");
  CHECK(Contains(edited, "\"DisplayName\": \"Staff book\""));
  CHECK(Contains(edited, "\"ShowNamesBy\": 1"));
  CHECK(Contains(edited, "\"ServerName\": \"ldap.example.org\""));

  // Cancel: nothing changes.
  code = ConfigureWithDialog([](HWND form) {
    SendMessageA(GetDlgItem(form, ConfigFormControlId("EditDisplayName")), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>("Not kept"));
    PostMessageA(GetDlgItem(form, IDCANCEL), BM_CLICK, 0, 0);
  });
  CHECK(code == 0);
  CHECK(Run("profile show e2e") == edited);

  Run("profile delete e2e");
  RemoveDirectoryA(profiles.c_str());
  std::printf("%s\n", failures ? "configdialog_pxab_test: failed" : "configdialog_pxab_test: all passed");
  return failures ? 1 : 0;
}
