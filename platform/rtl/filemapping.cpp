#include "platform/rtl/filemapping.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/vfs.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace rtl {
namespace {

// A read of a mapped page that the disk cannot deliver raises SIGBUS. While a copy out of a mapping
// runs, the handler jumps back into it, which then reports EIO as a read would; any other SIGBUS
// goes to whatever handled it before.
thread_local sigjmp_buf* GMappedCopy = nullptr;
struct sigaction GEarlierBusAction {};
std::once_flag GBusHandlerInstalled;

void OnBusFault(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* copy = GMappedCopy) {
    GMappedCopy = nullptr;
    siglongjmp(*copy, 1);
  }
  if ((GEarlierBusAction.sa_flags & SA_SIGINFO) != 0 && GEarlierBusAction.sa_sigaction != nullptr) {
    GEarlierBusAction.sa_sigaction(signal, info, context);
    return;
  }
  if ((GEarlierBusAction.sa_flags & SA_SIGINFO) == 0 && GEarlierBusAction.sa_handler != SIG_DFL &&
      GEarlierBusAction.sa_handler != SIG_IGN) {
    GEarlierBusAction.sa_handler(signal);
    return;
  }
  // The default action: the faulting access runs again and ends the process as it would have.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
}

void InstallBusHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusFault;
  // No deferral: the jump out of the handler must not leave SIGBUS blocked.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &GEarlierBusAction);
}

}  // namespace

const uint8_t* MapFile(int handle, int64_t length, bool writable) {
  if (length <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  std::call_once(GBusHandlerInstalled, InstallBusHandler);
  void* p = ::mmap(nullptr, static_cast<size_t>(length), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                   handle, 0);
  return p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
}

const uint8_t* RemapFile(const uint8_t* mapping, int64_t oldLength, int64_t newLength) {
  if (newLength <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  void* p = ::mremap(const_cast<uint8_t*>(mapping), static_cast<size_t>(oldLength), static_cast<size_t>(newLength),
                     MREMAP_MAYMOVE);
  return p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
}

void UnmapFile(const uint8_t* mapping, int64_t length) {
  if (mapping != nullptr && length > 0) ::munmap(const_cast<uint8_t*>(mapping), static_cast<size_t>(length));
}

bool MappingSeesAllWrites(int handle) {
  struct statfs fs {};
  if (::fstatfs(handle, &fs) != 0) return false;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x65735546u:  // FUSE
    case 0x00C36400u:  // Ceph
    case 0x01021997u:  // 9P
    case 0x47504653u:  // GPFS
    case 0x0BD00BD0u:  // Lustre
      return false;
    default:
      return true;
  }
}

namespace {

// The copy runs with the jump target set: a fault in it comes back here as false.
template <class TCopy>
bool GuardedCopy(TCopy copy) {
  std::call_once(GBusHandlerInstalled, InstallBusHandler);
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    // The mask is not saved with the jump target (that would cost a system call every copy): a
    // handler that ran with SIGBUS blocked, as one called through another's wrapper may, would
    // leave it blocked, and the next fault would end the process.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    errno = EIO;
    return false;
  }
  GMappedCopy = &jump;
  // The handler must see the jump target before the copy starts, and lose it only after.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  GMappedCopy = nullptr;
  return true;
}

}  // namespace

bool CopyFromMapping(void* buffer, const uint8_t* source, size_t count) {
  return GuardedCopy([&] { std::memcpy(buffer, source, count); });
}

bool CopyToMapping(const uint8_t* target, const void* buffer, size_t count) {
  return GuardedCopy([&] { std::memcpy(const_cast<uint8_t*>(target), buffer, count); });
}

}  // namespace rtl
