// Presses Return on the X display (XTest, as xdotool does) a number of times
// and prints the CLOCK_MONOTONIC time in microseconds taken just before each
// press is sent, one per line. A start process (exec, X connection) would
// otherwise lie inside every timing. The libraries are loaded at run time,
// so building needs no X headers.
//
//   bench_keypress <presses> [mean gap ms]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <random>

namespace {

using OpenDisplay = void *(*)(const char *);
using KeysymToKeycode = unsigned char (*)(void *, unsigned long);
using Sync = int (*)(void *, int);
using FakeKeyEvent = int (*)(void *, unsigned int, int, unsigned long);

constexpr unsigned long ReturnKeysym = 0xff0d;

long long monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

void sleepMs(int ms)
{
    const timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    const int presses = argc > 1 ? std::atoi(argv[1]) : 60;
    const int gapMs = argc > 2 ? std::atoi(argv[2]) : 500;
    void *x11 = dlopen("libX11.so.6", RTLD_NOW);
    void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst) {
        std::fprintf(stderr, "bench_keypress: libX11.so.6 and libXtst.so.6 are needed\n");
        return 1;
    }
    const auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    const auto toKeycode = reinterpret_cast<KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
    const auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
    const auto fakeKey = reinterpret_cast<FakeKeyEvent>(dlsym(xtst, "XTestFakeKeyEvent"));
    void *display = openDisplay ? openDisplay(nullptr) : nullptr;
    if (!display || !toKeycode || !sync || !fakeKey) {
        std::fprintf(stderr, "bench_keypress: no X display\n");
        return 1;
    }
    const unsigned int code = toKeycode(display, ReturnKeysym);
    // Gaps spread over half to one and a half times the mean, so the presses
    // fall at every phase of the poll cycle.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> gap(gapMs / 2, gapMs * 3 / 2);
    for (int i = 0; i < presses; ++i) {
        sleepMs(gap(rng));
        const long long t = monotonicUs();
        fakeKey(display, code, 1, 0);
        sync(display, 0);
        fakeKey(display, code, 0, 0);
        sync(display, 0);
        std::printf("%lld\n", t);
        std::fflush(stdout);
    }
    return 0;
}
