// Driver tracing: every public method opens a scope naming its class and
// method, and printf-style texts are emitted inside it. Release builds compile
// all of it away; Debug builds send each line to the process-wide sink.
#pragma once

#include <string_view>

// mingw-w64's C99 formatting (__USE_MINGW_ANSI_STDIO) formats the traces on
// Windows, so they are checked as GNU formats there.
#ifdef _WIN32
#define QV_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define QV_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

namespace qvtrace {

// Receives finished trace lines; implementations must be thread-safe.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view line) = 0;
};

// Installs sink as the receiver of all trace lines (nullptr restores the
// default) and returns the previous one, which gets no line after that.
Sink* setSink(Sink* sink);

#if defined(QV_TRACING)

class Scope {
public:
    Scope(const char* className, const char* method);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const char* className_;
    const char* method_;
};

void emit(const char* format, ...) QV_PRINTF_FORMAT(1, 2);

#else

// Never called: keeps the arguments type-checked and "used" when tracing is
// compiled away.
inline void emit(const char*, ...) QV_PRINTF_FORMAT(1, 2);
inline void emit(const char*, ...) {}

#endif

}  // namespace qvtrace

#if defined(QV_TRACING)
#define QV_TRACE_CONCAT2(a, b) a##b
#define QV_TRACE_CONCAT(a, b) QV_TRACE_CONCAT2(a, b)
#define TRACE_SCOPE(className, method) \
    ::qvtrace::Scope QV_TRACE_CONCAT(qvTraceScope, __LINE__)(className, method)
#define TRACE(...) ::qvtrace::emit(__VA_ARGS__)
#else
#define TRACE_SCOPE(className, method) static_cast<void>(0)
#define TRACE(...)                        \
    do {                                  \
        if (false) {                      \
            ::qvtrace::emit(__VA_ARGS__); \
        }                                 \
    } while (0)
#endif
