/*
 * Finds out whether the machine's GL runs on a GPU, by looking for device nodes, by asking the
 * driver for its renderer name and by matching such a name against known software rasterizers. The
 * driver is asked in a forked child, which writes the name into a pipe and exits. The parent reads
 * until the pipe closes or the time runs out, then reaps the child in either case. An empty pipe
 * stands for no usable GL.
 */
#include "main/gl_probe.hpp"

#include <EGL/egl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

namespace kovra_ridez {

namespace {

constexpr unsigned gl_renderer_name = 0x1F01;  // GL_RENDERER
// Shared by both sides of the pipe: the child cuts the name to this length, and the parent gives
// up on anything longer.
constexpr size_t longest_answer = 1024;

// In the child only: initialises the driver, makes a context current on a
// 1×1 surface and reads its renderer's name.
std::string renderer_here() {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE)
        return {};
    std::string name;
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    // The binding comes first because `eglCreateContext` makes a context for the API currently
    // bound.
    if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE &&
        eglChooseConfig(display, wanted, &config, 1, &found) == EGL_TRUE && found == 1) {
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        const EGLint side[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
        EGLSurface surface = eglCreatePbufferSurface(display, config, side);
        if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE &&
            eglMakeCurrent(display, surface, surface, context) == EGL_TRUE) {
            using GetString = const unsigned char* (*)(unsigned);
            // Looked up at run time, so no GL library has to be linked for this one call.
            auto get = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
            // The string belongs to the driver, so it is copied into `name` before the context is
            // torn down.
            if (const unsigned char* got = get != nullptr ? get(gl_renderer_name) : nullptr)
                name = reinterpret_cast<const char*>(got);
            // EGL puts off destroying a context or surface that is still current, so both are
            // released first.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    }
    eglTerminate(display);
    return name.substr(0, longest_answer);
}

[[noreturn]] void answer_and_exit(int out) {
    // The driver's own warnings are not the program's to show.
    if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    const std::string name = renderer_here();
    // A pipe may take only part of the name, so the loop goes on from `at`. Any error but an
    // interruption ends it.
    for (size_t at = 0; at < name.size();) {
        const ssize_t n = ::write(out, name.data() + at, name.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    ::_exit(0);
}

}  // namespace

bool software_renderer(std::string_view gl_renderer) {
    std::string lower(gl_renderer);
    // The names below are lower case, so "LLVMpipe (LLVM)" matches "llvmpipe" wherever it stands
    // in the text.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::array<std::string_view, 5> names = {"llvmpipe", "softpipe", "swrast",
                                                       "swiftshader", "software rasterizer"};
    return std::ranges::any_of(
        names, [&](std::string_view n) { return lower.find(n) != std::string::npos; });
}

bool gpu_device(const std::filesystem::path& dev) {
    std::error_code error;
    // With the error code, a missing "dri" directory gives an empty loop instead of an exception,
    // and the search goes on to the NVIDIA nodes.
    for (const auto& entry : std::filesystem::directory_iterator(dev / "dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD") || name.starts_with("card")) return true;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dev, error))
        if (entry.path().filename().string().starts_with("nvidia")) return true;
    return false;
}

std::optional<std::string> display_gl_renderer(std::chrono::milliseconds limit) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(ends[0]);
        answer_and_exit(ends[1]);
    }
    ::close(ends[1]);

    std::string got;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The comparison must include equality: after a name of exactly 1024 bytes, one more read is
    // needed to see the end. With a plain less-than, `ended` would stay false and a complete name
    // would be thrown away.
    while (!ended && got.size() <= longest_answer) {
        // Recomputed each round, so interruptions and small reads can't stretch the total wait
        // past the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd wait{ends[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // Zero means no write end is open any more. That works only because the parent closed its
        // own copy after the fork.
        if (n == 0) ended = true;
        got.append(buffer, static_cast<size_t>(n));
    }
    ::close(ends[0]);
    // A driver that hangs is stopped rather than waited for.
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    // Waiting also after a kill keeps the child from staying behind as a zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A name cut off by the deadline is dropped, not returned in part.
    if (!ended || got.empty()) return std::nullopt;
    return got;
}

}  // namespace kovra_ridez
