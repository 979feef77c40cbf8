// Detached threads with a chosen stack size, on POSIX threads.
#include "platform/net/thread.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace net {

namespace {

void* RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

void StartDetachedThread(size_t StackBytes, std::function<void()> Body) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  struct TAttrGuard {
    pthread_attr_t* A;
    ~TAttrGuard() { pthread_attr_destroy(A); }
  } guard{&attr};
  const size_t pageSize = 4096;
  const size_t stack = (std::max<size_t>(StackBytes, PTHREAD_STACK_MIN) + pageSize - 1) / pageSize * pageSize;
  rc = pthread_attr_setstacksize(&attr, stack);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr");
  auto body = std::make_unique<std::function<void()>>(std::move(Body));
  pthread_t thread;
  rc = pthread_create(&thread, &attr, RunBody, body.get());
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  body.release();
}

}  // namespace net
