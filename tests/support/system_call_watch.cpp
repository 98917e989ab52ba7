/*
 * Counts the system calls of one thread by trapping them. Start installs the signal handler and
 * then the filter; from there a call raises SIGSYS on the thread, and OnTrappedCall adds it to
 * process-wide counters and repeats it through BrelvoxEscapeSystemCall, whose address the filter
 * lets through. A seccomp filter cannot be taken off again, so Finish only clears a thread-local
 * flag and later calls still trap, uncounted. ExpectNoSystemCall compares the total with the one
 * Start stored, while Total and Describe work on the difference of two snapshots.
 */
#include "tests/support/system_call_watch.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <tuple>

#include "tests/support/sanitizer_build.h"

// A system call made through the one syscall instruction the filter lets
// pass (it checks the address that follows it).
extern "C" long BrelvoxEscapeSystemCall(long number, long a, long b, long c, long d, long e, long f);
extern "C" const char BrelvoxEscapeSystemCallReturn[];
// The C calling convention passes the seven arguments in rdi, rsi, rdx, rcx, r8, r9 and on the
// stack; the kernel wants rax, rdi, rsi, rdx, r10, r8, r9. The moves run in this order so that
// each register is read before it is overwritten. The result stays in rax as the kernel gives it,
// an error being a negative number.
asm(R"(
  .text
  .p2align 4
  .type BrelvoxEscapeSystemCall, @function
BrelvoxEscapeSystemCall:
  movq %rdi, %rax
  movq %rsi, %rdi
  movq %rdx, %rsi
  movq %rcx, %rdx
  movq %r8, %r10
  movq %r9, %r8
  movq 8(%rsp), %r9
  syscall
BrelvoxEscapeSystemCallReturn:
  ret
  .size BrelvoxEscapeSystemCall, .-BrelvoxEscapeSystemCall
)");

namespace brelvox::test {
namespace {

std::atomic<long> g_trapped{0};
std::atomic<long> g_last{-1};
std::atomic<long> g_byNumber[std::tuple_size_v<SystemCallWatch::Counts>];
thread_local bool t_watching = false;

// Counts the call while the thread is watched, then makes it: the thread
// runs on as it would unwatched.
void OnTrappedCall(int, siginfo_t* info, void* context) {
  if (t_watching) {
    g_trapped.fetch_add(1, std::memory_order_relaxed);
    g_last.store(info->si_syscall, std::memory_order_relaxed);
    // As unsigned, a negative number becomes a huge one, so one comparison guards both ends of the
    // array. Numbers past the end count in the total only.
    const unsigned number = unsigned(info->si_syscall);
    if (number < std::size(g_byNumber)) g_byNumber[number].fetch_add(1, std::memory_order_relaxed);
  }
  greg_t* r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  // The saved RAX is what the interrupted code finds as its result once the handler returns.
  r[REG_RAX] = BrelvoxEscapeSystemCall(info->si_syscall, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8],
                                       r[REG_R9]);
}

bool TrapSystemCallsOfThisThread() {
  struct sigaction action {};
  action.sa_sigaction = &OnTrappedCall;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // The handler must be in place before the filter: a trapped call without one would end the
  // process.
  if (sigaction(SIGSYS, &action, nullptr) != 0) return false;
  const uint64_t escape = reinterpret_cast<uintptr_t>(BrelvoxEscapeSystemCallReturn);
  // Jump distances count from the next instruction. rt_sigreturn jumps 5 ahead to ALLOW, since the
  // handler could not return otherwise. The filter loads 32 bits at a time, so the 64-bit address
  // is compared in two halves: a wrong low half skips 2 to TRAP, and a right high half skips 1
  // over it to ALLOW.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 5, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(escape), 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(escape >> 32), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // Without the no-new-privileges bit the kernel refuses a filter from an unprivileged thread, so
  // prctl comes first.
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  // Without SECCOMP_FILTER_FLAG_TSYNC the filter holds for this thread only.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

}  // namespace

void SystemCallWatch::Start() {
  if (kSanitizerBuild) return;
  before_.store(g_trapped.load());
  trapped_.store(TrapSystemCallsOfThisThread());
  if (!trapped_.load()) error_.store(errno);
  t_watching = true;
}

void SystemCallWatch::Finish() { t_watching = false; }

void SystemCallWatch::ExpectNoSystemCall() const {
  if (kSanitizerBuild) {
    std::printf("[   NOTE   ] system calls are not checked under the sanitizers\n");
    return;
  }
  // ASSERT ends the check here, because a count of zero proves nothing when no filter was
  // installed.
  ASSERT_TRUE(trapped_.load()) << "the kernel refused the seccomp filter: " << std::strerror(error_.load());
  EXPECT_EQ(g_trapped.load() - before_.load(), 0) << "the last was system call number " << g_last.load();
}

}  // namespace brelvox::test

namespace brelvox::test {

SystemCallWatch::Counts SystemCallWatch::Snapshot() const {
  Counts counts{};
  for (size_t i = 0; i < counts.size(); ++i) counts[i] = g_byNumber[i].load(std::memory_order_relaxed);
  return counts;
}

// The default of -1 equals no index, so nothing is left out.
long SystemCallWatch::Total(const Counts& from, const Counts& to, long ignored) {
  long total = 0;
  for (size_t i = 0; i < to.size(); ++i)
    if (long(i) != ignored) total += to[i] - from[i];
  return total;
}

std::string SystemCallWatch::Describe(const Counts& from, const Counts& to) {
  // The names of the calls a network loop makes; others go by number.
  struct Name {
    long number;
    const char* text;
  };
  static constexpr Name kNames[] = {
      {SYS_poll, "poll"},         {SYS_ppoll, "ppoll"},       {SYS_recvmsg, "recvmsg"},
      {SYS_recvmmsg, "recvmmsg"}, {SYS_recvfrom, "recvfrom"}, {SYS_sendto, "sendto"},
      {SYS_sendmsg, "sendmsg"},   {SYS_futex, "futex"},       {SYS_clock_gettime, "clock_gettime"},
      {SYS_write, "write"},       {SYS_read, "read"},
  };
  std::string text;
  // The calls come out in order of their numbers, not of their counts, and those with no change
  // are skipped.
  for (size_t i = 0; i < to.size(); ++i) {
    const long calls = to[i] - from[i];
    if (calls == 0) continue;
    std::string name = std::to_string(i);
    for (const Name& n : kNames)
      if (n.number == long(i)) name = n.text;
    text += (text.empty() ? "" : ", ") + name + " " + std::to_string(calls);
  }
  return text.empty() ? "none" : text;
}

}  // namespace brelvox::test
