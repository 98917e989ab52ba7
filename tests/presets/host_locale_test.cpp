// A host that sets its locale before it loads the library (Python does, from
// the environment, before ctypes loads anything): under a Turkish LC_CTYPE,
// tolower and toupper leave 'I' and 'i' as they are. The library, loaded
// afresh in a child under each locale, builds the same factory presets from
// their names. This program does not link the library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <thread>

#include "capi/brelvoxa.h"

namespace {

template <class F>
F Symbol(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

// The answer of a get after a factoryload, in a child that set locale and
// then loaded the library; "" when the child failed.
std::string FactoryValuesUnder(const char* locale) {
  int ends[2];
  if (pipe(ends) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    if (!std::setlocale(LC_ALL, locale)) _exit(2);
    void* library = dlopen(BRELVOX_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) _exit(3);
    auto init = Symbol<decltype(&brelvoxa_InitProcess)>(library, "brelvoxa_InitProcess");
    auto start = Symbol<decltype(&brelvoxa_StartUpdateThread)>(library, "brelvoxa_StartUpdateThread");
    auto ready = Symbol<decltype(&brelvoxa_WaitUpdateThreadReady)>(library, "brelvoxa_WaitUpdateThreadReady");
    auto client = Symbol<decltype(&brelvoxa_NewClient)>(library, "brelvoxa_NewClient");
    auto ask = Symbol<decltype(&brelvoxa_ProcessJson)>(library, "brelvoxa_ProcessJson");
    brelvoxa_instance* instance = init("");
    if (!instance) _exit(4);
    std::thread loop([&] { start(instance, 0); });
    loop.detach();
    if (ready(instance, 10000) != 0) _exit(5);
    brelvoxa_client* c = client(instance);
    int32_t save = 0;
    ask(c, R"({"factoryload":"VD III - The SiXX - BIG !!! - HF V3"})", &save);
    const char* answer = ask(c, R"({"get":{"preset":{"agc":{"drive":null},"limiter":{"drive":null}}}})", &save);
    if (!answer) _exit(6);
    const std::string text(answer);
    if (write(ends[1], text.data(), text.size()) != ssize_t(text.size())) _exit(7);
    _exit(0);
  }
  close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << locale << ": status " << status;
  return text;
}

TEST(HostLocale, FactoryPresetsDoNotFollowTheLetterCaseOfTheLocale) {
  if (!std::setlocale(LC_CTYPE, "tr_TR.UTF-8")) GTEST_SKIP() << "no tr_TR.UTF-8 locale here";
  std::setlocale(LC_CTYPE, "C");
  // "BIG" is a strength word: agc drive 4 and limiter drive 2 with it.
  const std::string plain = FactoryValuesUnder("C.UTF-8");
  EXPECT_EQ(plain, R"({"get":{"preset":{"agc":{"drive":[4.0,4.0]},"limiter":{"drive":2.0}}}})");
  EXPECT_EQ(FactoryValuesUnder("tr_TR.UTF-8"), plain);
}

}  // namespace
