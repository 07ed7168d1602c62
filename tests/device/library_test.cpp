// The adapter library's boundary as the binding crosses it: the three exports found
// by their plain names, every argument and result passed intact, libraries that
// count as none, the library released with its adapter, and which library a 32-bit
// and a 64-bit build take.
#include <cstdint>
#include <limits>
#include <optional>

#include "sim_fixture.h"

namespace devtest {
namespace {

using Bytes = std::vector<uint8_t>;

// The binding on its own, bound to the copy of the virtual programmer that the
// fixture's adapter loaded (the same library, loaded twice).
class AdapterLibrary : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    binding_ = LibraryBinding::load("./dll/CH341DLL.DLL");
    ASSERT_TRUE(binding_.has_value());
    ASSERT_EQ(binding_->library(), adapter().library());
    sim_.clear_calls();
  }
  void TearDown() override {
    binding_.reset();
    DeviceTest::TearDown();
  }

  // The one call the simulator saw since the record was cleared.
  vtxsim_call only_call() {
    const auto c = calls();
    EXPECT_EQ(c.size(), 1u);
    return c.empty() ? vtxsim_call{} : c.front();
  }

  std::optional<LibraryBinding> binding_;
};

TEST_F(AdapterLibrary, TheThreeExportsAreFoundByTheirPlainNames) {
  for (const char* name : {"CH341OpenDevice", "CH341SetStream", "CH341StreamSPI4"}) {
    EXPECT_NE(vtxsim::Control::find(adapter().library(), name), nullptr) << name;
  }
  // What a 32-bit stdcall export is called when nobody took care of its name.
  for (const char* name : {"_CH341OpenDevice@4", "CH341OpenDevice@4", "_CH341StreamSPI4@16"}) {
    EXPECT_EQ(vtxsim::Control::find(adapter().library(), name), nullptr) << name;
  }
}

TEST_F(AdapterLibrary, OpenPassesTheIndexAndReturnsTheWholeHandle) {
  std::vector<int64_t> results = {-1, -2, 0, 1, 0x100, std::numeric_limits<int32_t>::max(),
                                  std::numeric_limits<int32_t>::min()};
  if constexpr (sizeof(intptr_t) == 8) {
    // 64-bit handles: none of them may be cut to its low 32 bits.
    results.insert(results.end(), {int64_t{0x100000000}, int64_t{0xFFFFFFFF}, int64_t{0x7FFFFFFF00000000},
                                   std::numeric_limits<int64_t>::min()});
  }
  for (uint32_t index : {0u, 1u, 0x80u, 0xFFFFFFFFu}) {
    for (int64_t result : results) {
      SCOPED_TRACE(testing::Message() << "index " << index << " result " << result);
      sim_.set_open_result(1, result);
      sim_.clear_calls();
      const intptr_t got = binding_->open_device(index);
      EXPECT_EQ(got, static_cast<intptr_t>(result));
      const vtxsim_call c = only_call();
      EXPECT_EQ(c.function, VTXSIM_FN_OPEN_DEVICE);
      EXPECT_EQ(c.index, index);
      EXPECT_EQ(c.result, got);
    }
  }
}

// The presence test compares the handle as the pointer-sized value it is: on a
// 64-bit build a handle whose low 32 bits look like 0 or -1 is still open.
TEST_F(AdapterLibrary, PresenceTestTakesThePointerSizedHandle) {
  if constexpr (sizeof(intptr_t) < 8) GTEST_SKIP() << "handles are 32 bits here";
  for (int64_t handle : {int64_t{0x100000000}, int64_t{0xFFFFFFFF}, int64_t{0x1FFFFFFFF}}) {
    SCOPED_TRACE(handle);
    status_.adapter_present.store(false);
    sim_.set_open_result(1, handle);
    worker().test_adapter_presence();
    EXPECT_TRUE(status_.adapter_present.load());
  }
  sim_.set_open_result(1, -1);  // INVALID_HANDLE_VALUE
  worker().test_adapter_presence();
  EXPECT_FALSE(status_.adapter_present.load());
}

TEST_F(AdapterLibrary, SetStreamPassesIndexAndModeAndReturnsTheResult) {
  struct Case {
    uint32_t index, mode;
    int plugged;
    int32_t result;
  };
  const Case cases[] = {{0, 0x81, 1, 1},          {0, 0x80, 1, 1}, {0, 0, 1, 1},       {0, 0xFFFFFFFF, 1, 1},
                        {1, 0x81, 1, 0},          {0xFFFFFFFF, 0x80, 1, 0},            {0, 0x81, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " " << c.mode << " plugged " << c.plugged);
    sim_.set_plugged(c.plugged);
    sim_.clear_calls();
    EXPECT_EQ(binding_->set_stream(c.index, c.mode), c.result);
    const vtxsim_call call = only_call();
    EXPECT_EQ(call.function, VTXSIM_FN_SET_STREAM);
    EXPECT_EQ(call.index, c.index);
    EXPECT_EQ(call.arg, c.mode);
    EXPECT_EQ(call.result, c.result);
  }
}

TEST_F(AdapterLibrary, StreamSpi4FillsTheCallersBufferInPlace) {
  // A JEDEC id read: the id lands in bytes 1 to 3; bytes past the length stay.
  for (uint32_t chip_select : {0x80u, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(chip_select);
    Bytes buffer(32, 0xA5);
    std::fill_n(buffer.begin(), 6, uint8_t{0x9F});
    sim_.clear_calls();
    EXPECT_EQ(binding_->stream_spi4(0, chip_select, 6, buffer.data()), 1);
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 4), (Bytes{0xEF, 0x40, 0x14}));
    EXPECT_EQ(Bytes(buffer.begin() + 6, buffer.end()), Bytes(26, 0xA5));
    const vtxsim_call c = only_call();
    EXPECT_EQ(c.function, VTXSIM_FN_STREAM_SPI4);
    EXPECT_EQ(c.arg, chip_select);
    EXPECT_EQ(c.length, 6u);
    EXPECT_EQ(transfers()[0].sent, Bytes(6, 0x9F));
    EXPECT_EQ(transfers()[0].received, Bytes(buffer.begin(), buffer.begin() + 6));
  }

  // The whole transfer buffer at once: Read Data from 0 fills every byte behind
  // the command.
  const Bytes stored = pattern_image(Adapter::kBufferSize - 4, 11);
  sim_.write_flash(0, stored.data(), static_cast<uint32_t>(stored.size()));
  Bytes buffer(Adapter::kBufferSize, 0x00);
  buffer[0] = 0x03;
  sim_.clear_calls();
  EXPECT_EQ(binding_->stream_spi4(0, 0x80, static_cast<uint32_t>(buffer.size()), buffer.data()), 1);
  EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.end()), stored);
  EXPECT_EQ(only_call().length, Adapter::kBufferSize);
}

TEST_F(AdapterLibrary, StreamSpi4FailureComesBackAndLeavesTheBuffer) {
  struct Case {
    uint32_t index;
    int plugged;
  };
  for (const Case& c : {Case{1, 1}, Case{0xFFFFFFFF, 1}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.index << " plugged " << c.plugged);
    sim_.set_plugged(c.plugged);
    Bytes buffer(8, 0x9F);
    sim_.clear_calls();
    EXPECT_EQ(binding_->stream_spi4(c.index, 0x80, 8, buffer.data()), 0);
    EXPECT_EQ(buffer, Bytes(8, 0x9F));
    const vtxsim_call call = only_call();
    EXPECT_EQ(call.index, c.index);
    EXPECT_EQ(call.result, 0);
  }
}

// A library that lacks any one of the three exports is no adapter library: the
// adapter keeps none (and releases it at once, so even Windows lets its file go).
TEST(AdapterLibraryRefused, ALibraryMissingAnExportCountsAsNone) {
  for (const char* library : {STUB_ADAPTER_1, STUB_ADAPTER_2, STUB_ADAPTER_3}) {
    SCOPED_TRACE(library);
    WorkFolder folder(false);
    fs::copy_file(library, "dll/CH341DLL.DLL");
    Adapter adapter;
    EXPECT_EQ(adapter.library(), nullptr);
#ifdef _WIN32
    // No built-in driver here: nothing answers, though the exports it has would.
    EXPECT_LT(adapter.open_device(0), 0);
#endif
    EXPECT_TRUE(fs::remove("dll/CH341DLL.DLL"));
  }
}

#ifdef _WIN32
// PATH with a folder put first, for the lifetime of the object.
class PathFirst {
 public:
  explicit PathFirst(const fs::path& folder) {
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    saved_.resize(size);
    const DWORD length = GetEnvironmentVariableW(L"PATH", saved_.data(), size);
    saved_.resize(length < size ? length : 0);
    SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + saved_).c_str());
  }
  ~PathFirst() { SetEnvironmentVariableW(L"PATH", saved_.c_str()); }

 private:
  std::wstring saved_;
};

// The library comes from dll\ under the working folder, by its full path, and from
// nowhere else: a dll\CH341DLL.DLL in a folder on PATH is never taken.
TEST(AdapterLibraryPath, OnlyTheWorkingFoldersLibraryIsLoaded) {
  const test_support::TempFolder elsewhere("tavrin-path-");
  fs::create_directories(elsewhere.path() / "dll");
  fs::copy_file(STUB_ADAPTER_0, elsewhere.path() / "dll" / "CH341DLL.DLL");
  const PathFirst path(elsewhere.path());
  {
    WorkFolder folder(false);
    Adapter none;
    EXPECT_EQ(none.library(), nullptr);
    EXPECT_LT(none.open_device(0), 0);
  }
  WorkFolder folder;
  Adapter adapter;
  ASSERT_NE(adapter.library(), nullptr);
  std::wstring loaded(32768, L'\0');
  loaded.resize(
      GetModuleFileNameW(static_cast<HMODULE>(adapter.library()), loaded.data(), static_cast<DWORD>(loaded.size())));
  EXPECT_EQ(fs::path(loaded), fs::current_path() / "dll" / "CH341DLL.DLL");
  EXPECT_EQ(loaded.find(L'/'), std::wstring::npos);
}
#endif

// A library path is UTF-8 text: folders whose names no narrow code page holds (a
// user folder such as "山田" or "Zoë") load as well as any other.
TEST(AdapterLibraryPath, LoadsFromFoldersWithAnyName) {
  for (const char* prefix : {"Zo\xc3\xab-", "\xe5\xb1\xb1\xe7\x94\xb0-"}) {
    SCOPED_TRACE(prefix);
    const test_support::TempFolder folder(prefix);
    fs::copy_file(VTXSIM_LIBRARY, folder.path() / "CH341DLL.DLL");
    const std::u8string path8 = (folder.path() / "CH341DLL.DLL").u8string();
    std::optional<LibraryBinding> binding = LibraryBinding::load(std::string(path8.begin(), path8.end()));
    ASSERT_TRUE(binding.has_value());
    EXPECT_NE(binding->library(), nullptr);
  }
}

// The adapter releases its library when it goes: a replaced file is loaded anew.
TEST(AdapterLibraryLifetime, AnAdapterReleasesItsLibraryWhenItGoes) {
  WorkFolder folder(false);
  fs::copy_file(STUB_ADAPTER_0, "dll/CH341DLL.DLL");
  {
    Adapter first;
    ASSERT_NE(first.library(), nullptr);
    EXPECT_GT(first.open_device(0), 0);
  }
  // Windows refuses to remove the file of a loaded library.
  ASSERT_NO_THROW(fs::remove("dll/CH341DLL.DLL"));
  fs::copy_file(STUB_ADAPTER_3, "dll/CH341DLL.DLL");
  Adapter second;
  EXPECT_EQ(second.library(), nullptr) << "the first library was still loaded";
}

// Runs a whole update of `image` through the adapter's library, as the worker would.
[[maybe_unused]] void update_through(Adapter& adapter, const WorkFolder& folder, const Bytes& image, int id) {
  vtxsim::Control sim;
  ASSERT_TRUE(sim.bind(adapter.library()));
  sim.reset();
  sim.set_timing_us(0, 0, 0);
  DeviceMailbox jobs;
  DeviceStatus status;
  const WorkerTiming timing;
  DeviceWorker worker(adapter, jobs, status, timing);
  ASSERT_TRUE(jobs.post(DeviceJob::update, {folder.write_file("fw.bin", image), id}));
  ASSERT_TRUE(worker.run_pass());  // presence tests and the job in one pass
  const std::optional<DeviceResult> end = jobs.take_end();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->succeeded());
  Bytes flash(image.size());
  sim.read_flash(0, flash.data(), static_cast<uint32_t>(flash.size()));
  EXPECT_EQ(flash, image);
  uint8_t stored_id = 0;
  sim.read_flash(kTargetIdAddress, &stored_id, 1);
  EXPECT_EQ(stored_id, id);
}

// The maker's 64-bit library goes by CH341DLLA64.DLL. A 64-bit Windows build takes
// it when dll/ holds no usable CH341DLL.DLL; other builds never look at it.
TEST(AdapterLibraryWidth, TheMakers64BitNameServesOnlyA64BitWindowsBuild) {
  WorkFolder folder(false);
  fs::copy_file(VTXSIM_LIBRARY, "dll/CH341DLLA64.DLL");
  Adapter adapter;
  EXPECT_EQ(adapter.library_path(), "./dll/CH341DLL.DLL");
#ifdef _WIN64
  ASSERT_NE(adapter.library(), nullptr);
  update_through(adapter, folder, pattern_image(kImageAreaSize, 5), 0x2A);
#else
  EXPECT_EQ(adapter.library(), nullptr);
#endif
}

// A 64-bit process cannot load the maker's 32-bit CH341DLL.DLL: it counts as none,
// and the 64-bit library beside it serves instead.
TEST(AdapterLibraryWidth, A64BitBuildPassesOverA32BitLibrary) {
#if defined(_WIN64) && defined(ADAPTER_32BIT_LIBRARY)
  WorkFolder folder(false);
  fs::copy_file(ADAPTER_32BIT_LIBRARY, "dll/CH341DLL.DLL");
  {
    Adapter none;
    EXPECT_EQ(none.library(), nullptr);
    EXPECT_LT(none.open_device(0), 0);
  }
  fs::copy_file(VTXSIM_LIBRARY, "dll/CH341DLLA64.DLL");
  Adapter adapter;
  ASSERT_NE(adapter.library(), nullptr);
  update_through(adapter, folder, pattern_image(3000, 9), 0x51);
#else
  GTEST_SKIP() << "needs a 64-bit Windows build and a 32-bit virtual programmer";
#endif
}

}  // namespace
}  // namespace devtest
