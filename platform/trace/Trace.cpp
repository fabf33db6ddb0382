#include "platform/trace/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace qvtrace {
namespace {

// The default sink writes to the file named by QV_TRACE ("-" for standard
// error) and drops everything when it is not set.
class FileSink : public Sink {
public:
    FileSink() {
        const char* target = std::getenv("QV_TRACE");
        if (target == nullptr || *target == '\0') {
            return;
        }
        file_ = std::string_view(target) == "-" ? stderr : std::fopen(target, "a");
    }
    ~FileSink() override {
        if (file_ != nullptr && file_ != stderr) {
            std::fclose(file_);
        }
    }
    bool open() const { return file_ != nullptr; }
    void write(std::string_view line) override {
        if (file_ == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        std::fprintf(file_, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(file_);
    }

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

std::atomic<Sink*>& currentSink() {
    static std::atomic<Sink*> sink{nullptr};
    return sink;
}

// Held shared while a line goes to a sink and alone while the sink is
// replaced: once setSink returns, no line is on its way to the old sink,
// which its owner may then destroy. Never destroyed, like the default sink.
std::shared_mutex& sinkLock() {
    static std::shared_mutex* const lock = new std::shared_mutex;
    return *lock;
}

#if defined(QV_TRACING)
// Never destroyed: a module unloaded at process exit still traces its
// detach after the exit handlers have run.
FileSink& defaultSink() {
    static FileSink* const sink = new FileSink;
    return *sink;
}

// The sink lines go to, or nullptr when they would be dropped.
Sink* activeSink() {
    Sink* sink = currentSink().load(std::memory_order_acquire);
    if (sink != nullptr) {
        return sink;
    }
    FileSink& file = defaultSink();
    return file.open() ? &file : nullptr;
}

// Runs write with the sink, holding it for the line; when lines are dropped
// nothing runs, so nothing is formatted.
template <class Write>
void withSink(Write&& write) {
    if (activeSink() == nullptr) {
        return;  // no lock taken when nothing is traced
    }
    std::shared_lock<std::shared_mutex> guard(sinkLock());
    if (Sink* const sink = activeSink()) {
        write(*sink);
    }
}

thread_local int depth = 0;
thread_local const char* scopeClass = "";
thread_local const char* scopeMethod = "";

void writeLine(Sink& sink, const char* marker, const char* className, const char* method,
               const char* text) {
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += marker;
    line += className;
    line += "::";
    line += method;
    if (text != nullptr) {
        line += ": ";
        line += text;
    }
    sink.write(line);
}
#endif

}  // namespace

Sink* setSink(Sink* sink) {
    std::unique_lock<std::shared_mutex> guard(sinkLock());
    return currentSink().exchange(sink, std::memory_order_acq_rel);
}

#if defined(QV_TRACING)

Scope::Scope(const char* className, const char* method) : className_(className), method_(method) {
    withSink([&](Sink& sink) { writeLine(sink, "> ", className, method, nullptr); });
    ++depth;
    std::swap(scopeClass, className_);
    std::swap(scopeMethod, method_);
}

Scope::~Scope() {
    std::swap(scopeClass, className_);
    std::swap(scopeMethod, method_);
    --depth;
    withSink([&](Sink& sink) { writeLine(sink, "< ", className_, method_, nullptr); });
}

void emit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    withSink([&](Sink& sink) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        writeLine(sink, "", scopeClass, scopeMethod, text);
    });
    va_end(args);
}

#endif

}  // namespace qvtrace
