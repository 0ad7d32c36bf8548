#include "platform/dos/mapped_access_guard.h"

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <signal.h>

#include "platform/dos/file_mapping.h"

namespace dos {
namespace {

// The innermost guard armed, or nullptr; read in the handler.
sigjmp_buf* volatile landing = nullptr;
volatile std::sig_atomic_t cut_entry = -1;
struct sigaction previous_action {};
bool handler_installed = false;

// A SIGBUS that is no touch of a mapped file, or comes with no guard armed,
// gets the action the program had before (the default ends it; a sanitizer
// reports it): raised again, it arrives once this handler returns.
void pass_on() {
  sigaction(SIGBUS, &previous_action, nullptr);
  handler_installed = false;
  std::raise(SIGBUS);
}

extern "C" void on_bus_error(int, siginfo_t* info, void*) {
  const int entry = info->si_code > 0 ? mapping::entry_at(info->si_addr) : -1;
  if (entry < 0 || landing == nullptr) {
    pass_on();
    return;
  }
  cut_entry = entry;
  siglongjmp(*landing, 1);
}

void install_handler() {
  if (handler_installed) return;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  if (sigaction(SIGBUS, &action, &previous_action) == 0) handler_installed = true;
}

}  // namespace

bool guarded_by_mapping(void (*body)(void*), void* context) {
  install_handler();
  sigjmp_buf point;
  sigjmp_buf* const outer = landing;
  // The mask is saved so that the jump out of the handler unblocks SIGBUS.
  if (sigsetjmp(point, 1) != 0) {
    landing = outer;
    mapping::mark_cut(cut_entry);
    return false;
  }
  landing = &point;
  body(context);
  landing = outer;
  return true;
}

std::string cut_file_path() { return cut_entry < 0 ? std::string() : mapping::host_path(cut_entry); }

void end_run_after_cut(int status) {
  std::fflush(nullptr);
  mapping::trim_all();
  std::_Exit(status);
}

}  // namespace dos
