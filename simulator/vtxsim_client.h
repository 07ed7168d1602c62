/*
 * Looks up the simulator's exports by name in an already loaded library and keeps them as typed
 * function pointers. A caller fills a Control with bind, which resolves each name through find,
 * and calls through the members only if bind returned true. Nothing here loads or unloads the
 * library, so the handle must stay loaded for as long as the pointers are used.
 */
#pragma once
// Binds the virtual programmer's control exports from a loaded copy of the library.
// Tests hand it the very handle the program's binding loaded, so they steer the
// same instance that the program talks to.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <type_traits>

#include "vtxsim.h"

namespace vtxsim {

// The member types come from the declarations in vtxsim.h, so a changed signature carries over
// here by itself. The names are plain strings in bind, so a renamed or new export needs its member
// and its lookup changed together; a wrong string shows up only when bind fails at run time.
struct Control {
  decltype(&vtxsim_reset) reset = nullptr;
  decltype(&vtxsim_set_plugged) set_plugged = nullptr;
  decltype(&vtxsim_set_open_result) set_open_result = nullptr;
  decltype(&vtxsim_set_chip_present) set_chip_present = nullptr;
  decltype(&vtxsim_set_call_failures) set_call_failures = nullptr;
  decltype(&vtxsim_set_jedec_id) set_jedec_id = nullptr;
  decltype(&vtxsim_set_timing_us) set_timing_us = nullptr;
  decltype(&vtxsim_get_timing_us) get_timing_us = nullptr;
  decltype(&vtxsim_set_busy_reads) set_busy_reads = nullptr;
  decltype(&vtxsim_set_stuck_busy) set_stuck_busy = nullptr;
  decltype(&vtxsim_set_read_fault) set_read_fault = nullptr;
  decltype(&vtxsim_set_jedec_flicker) set_jedec_flicker = nullptr;
  decltype(&vtxsim_set_status_bits) set_status_bits = nullptr;
  decltype(&vtxsim_get_status_bits) get_status_bits = nullptr;
  decltype(&vtxsim_set_wp_pin) set_wp_pin = nullptr;
  decltype(&vtxsim_is_busy) is_busy = nullptr;
  decltype(&vtxsim_write_enabled) write_enabled = nullptr;
  decltype(&vtxsim_read_flash) read_flash = nullptr;
  decltype(&vtxsim_write_flash) write_flash = nullptr;
  decltype(&vtxsim_fill_flash) fill_flash = nullptr;
  decltype(&vtxsim_save_flash) save_flash = nullptr;
  decltype(&vtxsim_load_flash) load_flash = nullptr;
  decltype(&vtxsim_schedule) schedule = nullptr;
  decltype(&vtxsim_set_transfer_hook) set_transfer_hook = nullptr;
  decltype(&vtxsim_call_count) call_count = nullptr;
  decltype(&vtxsim_get_call) get_call = nullptr;
  decltype(&vtxsim_get_call_data) get_call_data = nullptr;
  decltype(&vtxsim_clear_calls) clear_calls = nullptr;
  decltype(&vtxsim_set_recording) set_recording = nullptr;
  decltype(&vtxsim_transfer_count) transfer_count = nullptr;
  // For these three the type also carries the __stdcall convention on Windows, which a 32-bit
  // caller must match to keep the stack balanced.
  decltype(&CH341OpenDevice) open_device = nullptr;
  decltype(&CH341SetStream) set_stream = nullptr;
  decltype(&CH341StreamSPI4) stream_spi4 = nullptr;

  // The export `name` of the library `handle` (an HMODULE on Windows), found by
  // its plain name; null when there is none.
  static void (*find(void* handle, const char* name))() {
#ifdef _WIN32
    // The result is a generic function pointer; it must be cast back to the export's real type
    // before it is called, as bind does.
    return reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return reinterpret_cast<void (*)()>(dlsym(handle, name));
#endif
  }

  // True when every export was found.
  bool bind(void* handle) {
    // A null handle fails at once without a lookup. This matters with dlsym, where glibc takes
    // null as RTLD_DEFAULT and would search the whole process instead of one library.
    bool ok = handle != nullptr;
    auto get = [&](auto& fn, const char* name) {
      // After the first failure the remaining lookups are skipped and their members set to null.
      // Since every member is assigned either way, a failed second bind leaves no later pointer
      // from an earlier library.
      void (*sym)() = ok ? find(handle, name) : nullptr;
      // fn is a reference to the member, so the reference must be stripped to get the pointer type
      // to cast to.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
      ok = ok && sym != nullptr;
    };
    get(reset, "vtxsim_reset");
    get(set_plugged, "vtxsim_set_plugged");
    get(set_open_result, "vtxsim_set_open_result");
    get(set_chip_present, "vtxsim_set_chip_present");
    get(set_call_failures, "vtxsim_set_call_failures");
    get(set_jedec_id, "vtxsim_set_jedec_id");
    get(set_timing_us, "vtxsim_set_timing_us");
    get(get_timing_us, "vtxsim_get_timing_us");
    get(set_busy_reads, "vtxsim_set_busy_reads");
    get(set_stuck_busy, "vtxsim_set_stuck_busy");
    get(set_read_fault, "vtxsim_set_read_fault");
    get(set_jedec_flicker, "vtxsim_set_jedec_flicker");
    get(set_status_bits, "vtxsim_set_status_bits");
    get(get_status_bits, "vtxsim_get_status_bits");
    get(set_wp_pin, "vtxsim_set_wp_pin");
    get(is_busy, "vtxsim_is_busy");
    get(write_enabled, "vtxsim_write_enabled");
    get(read_flash, "vtxsim_read_flash");
    get(write_flash, "vtxsim_write_flash");
    get(fill_flash, "vtxsim_fill_flash");
    get(save_flash, "vtxsim_save_flash");
    get(load_flash, "vtxsim_load_flash");
    get(schedule, "vtxsim_schedule");
    get(set_transfer_hook, "vtxsim_set_transfer_hook");
    get(call_count, "vtxsim_call_count");
    get(get_call, "vtxsim_get_call");
    get(get_call_data, "vtxsim_get_call_data");
    get(clear_calls, "vtxsim_clear_calls");
    get(set_recording, "vtxsim_set_recording");
    get(transfer_count, "vtxsim_transfer_count");
    get(open_device, "CH341OpenDevice");
    get(set_stream, "CH341SetStream");
    get(stream_spi4, "CH341StreamSPI4");
    // On false the members before the missing export are set and the rest are null, so the struct
    // is not usable as a whole.
    return ok;
  }
};

}  // namespace vtxsim
