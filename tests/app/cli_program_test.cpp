// The console program on Windows, started as a user starts it from a console: in a
// folder of its own with the virtual programmer as its adapter library, in dll\ or
// (with --virtual) in virtual\dll\, or with none at all; in folders whose names
// Windows' narrow code pages cannot all hold.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  DWORD status = 0xffffffff;
  std::string out;
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string out;
  for (char c : text.str()) {
    if (c != '\r') out += c;
  }
  return out;
}

// A folder name with letters from outside every single narrow code page.
const std::string kNonAscii = "Zo\u00eb \u5c71\u7530 ";

fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Runs `program` with `arguments` in the folder `from` (empty: the test's own),
// its standard output and error in one file.
Ran run(const fs::path& program, const std::wstring& arguments, const fs::path& output, const fs::path& from = {}) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nullptr;
  start.hStdOutput = out;
  start.hStdError = out;
  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  Ran ran;
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     from.empty() ? nullptr : from.c_str(), &start, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &ran.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "could not start " << program.string() << " (error " << GetLastError() << ")";
  }
  CloseHandle(out);
  ran.out = read_all(output);
  return ran;
}

bool has_line_starting(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(CliProgram, DetectFindsTheVirtualProgrammersChipWhereverTheProgramLooksForIt) {
  enum class Library { in_dll, in_virtual, none };
  struct Case {
    const char* what;
    Library library;
    std::wstring arguments;
    DWORD status;
  };
  const Case cases[] = {
      {"the adapter library in dll\\", Library::in_dll, L"detect", 0},
      {"--virtual: the virtual programmer in virtual\\dll\\", Library::in_virtual, L"--virtual detect", 0},
      {"no adapter library: no device within the wait", Library::none, L"detect --wait 0.3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempFolder folder("tavrin-cli-program-" + kNonAscii);
    const fs::path program = folder.path() / "TavrinVTXProgrammer-cli.exe";
    fs::copy_file(TAVRIN_CLI_PROGRAM, program);
    fs::create_directories(folder.path() / "dll");
    if (c.library == Library::in_dll) {
      fs::copy_file(VTXSIM_LIBRARY, folder.path() / "dll" / "CH341DLLA64.DLL");
    } else if (c.library == Library::in_virtual) {
      fs::create_directories(folder.path() / "virtual" / "dll");
      fs::copy_file(VTXSIM_LIBRARY, folder.path() / "virtual" / "dll" / "CH341DLLA64.DLL");
    }
    const Ran ran = run(program, c.arguments, folder.path() / "output.txt");
    EXPECT_EQ(ran.status, c.status) << ran.out;
    const bool found = c.status == 0;
    EXPECT_EQ(has_line_starting(ran.out, "Adapter: CH341 adapter library "), found) << ran.out;
    EXPECT_EQ(has_line_starting(ran.out, "JEDEC id: 0x"), found) << ran.out;
    EXPECT_EQ(has_line_starting(ran.out, "Target id: 0x"), found) << ran.out;
    // The program worked in its own folder (or virtual\), wherever it was started.
    const fs::path worked_in = c.library == Library::in_virtual ? folder.path() / "virtual" : folder.path();
    if (found) {
      EXPECT_TRUE(fs::exists(worked_in / "Data")) << "no Data\\ in " << worked_in.string();
    }
  }
}

TEST(CliProgram, UpdatesTheChipFromAFileWhereverTheFoldersNamesComeFrom) {
  const test_support::TempFolder folder("tavrin-cli-program-" + kNonAscii);
  const fs::path program = folder.path() / "TavrinVTXProgrammer-cli.exe";
  fs::copy_file(TAVRIN_CLI_PROGRAM, program);
  fs::create_directories(folder.path() / "dll");
  fs::copy_file(VTXSIM_LIBRARY, folder.path() / "dll" / "CH341DLLA64.DLL");
  const fs::path firmware_folder = folder.path() / utf8_path("Pr\u00fcfung \u56fa\u4ef6");
  fs::create_directories(firmware_folder);
  const fs::path image = firmware_folder / utf8_path("fw \u00e4.bin");
  {
    std::ofstream out(image, std::ios::binary);
    out << std::string(0x2000, '\x3C');
  }

  // For scripts: one JSON object a line, the result last, no bar in a file.
  const Ran json = run(program, L"update --json --file \"" + image.wstring() + L"\"", folder.path() / "json.txt");
  EXPECT_EQ(json.status, 0u) << json.out;
  std::vector<nlohmann::json> objects;
  std::istringstream lines(json.out);
  for (std::string line; std::getline(lines, line);) {
    const auto object = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(object.is_discarded()) << "not a JSON line: " << line;
    if (!object.is_discarded()) objects.push_back(object);
  }
  ASSERT_FALSE(objects.empty());
  const nlohmann::json& result = objects.back();
  EXPECT_EQ(result.value("event", ""), "result") << json.out;
  EXPECT_EQ(result.value("success", false), true) << json.out;
  EXPECT_EQ(result.value("firmware", ""), utf8_of(image));
  EXPECT_EQ(result.value("size", 0), 0x2000);
  EXPECT_EQ(result.value("jedec_id", ""), "0xEF4014");
  // The backup's name is relative to the program's folder, where it works.
  const std::string backup = result.value("backup", "");
  EXPECT_FALSE(backup.empty()) << json.out;
  EXPECT_TRUE(fs::is_regular_file(folder.path() / utf8_path(backup))) << backup;

  // For people, started in the firmware's folder with its name alone: the name is
  // where it was typed, not in the program's folder.
  const Ran text = run(program, L"update --file \"" + image.filename().wstring() + L"\"", folder.path() / "text.txt",
                       firmware_folder);
  EXPECT_EQ(text.status, 0u) << text.out;
  EXPECT_TRUE(has_line_starting(text.out, "Update success")) << text.out;
  EXPECT_TRUE(has_line_starting(text.out, "Backup: ")) << text.out;
}

TEST(CliProgram, WithoutACommandItPrintsTheHelp) {
  const test_support::TempFolder folder("tavrin-cli-program-");
  const Ran bare = run(TAVRIN_CLI_PROGRAM, L"", folder.path() / "bare.txt");
  EXPECT_EQ(bare.status, 2u);
  EXPECT_NE(bare.out.find("detect"), std::string::npos) << bare.out;
  const Ran help = run(TAVRIN_CLI_PROGRAM, L"--help", folder.path() / "help.txt");
  EXPECT_EQ(help.status, 0u);
  EXPECT_NE(help.out.find("--virtual"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("COMMAND [OPTIONS]"), std::string::npos) << help.out;
}

// The windowed program takes no commands, so its help offers none.
TEST(CliProgram, TheWindowsHelpOffersNoCommands) {
  const test_support::TempFolder folder("tavrin-cli-program-");
  const Ran help = run(TAVRIN_WINDOW_PROGRAM, L"--help", folder.path() / "help.txt");
  EXPECT_EQ(help.status, 0u);
  EXPECT_NE(help.out.find("--virtual"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("COMMAND"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("detect"), std::string::npos) << help.out;
}

}  // namespace
