#include "CrashHandler.h"

#include "PrivateFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr std::array<int, 6> fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Prepared before any crash: the handler must not allocate.
char g_prefix[4096]; // "<folder>/<identifier>-"
char g_header[2048]; // the header line, with its line feed
bool g_installed = false;
alignas(16) char g_stack[65536];

const char *exceptionType(int signal)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        return "EXC_BAD_ACCESS";
    case SIGILL:
        return "EXC_BAD_INSTRUCTION";
    case SIGFPE:
        return "EXC_ARITHMETIC";
    case SIGTRAP:
        return "EXC_BREAKPOINT";
    default:
        return "EXC_CRASH";
    }
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGTRAP:
        return "SIGTRAP";
    default:
        return "SIGABRT";
    }
}

// Appends text to a fixed buffer; async-signal-safe.
struct Buffer
{
    char data[1024];
    size_t size = 0;
    void add(const char *text)
    {
        while (*text && size < sizeof data - 1)
            data[size++] = *text++;
    }
    void addNumber(unsigned long long value, unsigned base = 10)
    {
        char digits[32];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value && count < 32);
        while (count && size < sizeof data - 1)
            data[size++] = digits[--count];
    }
};

void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const auto written = ::write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= size_t(written);
    }
}

void handle(int signal, siginfo_t *info, void *)
{
    Buffer path;
    path.add(g_prefix);
    path.addNumber(static_cast<unsigned long long>(::time(nullptr)));
    path.add("-");
    path.addNumber(static_cast<unsigned long long>(::getpid()));
    path.add(".ips");
    path.data[path.size] = '\0';
    const int fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeAll(fd, g_header, std::strlen(g_header));
        Buffer body;
        body.add("{\"exception\":{\"type\":\"");
        body.add(exceptionType(signal));
        body.add("\",\"signal\":\"");
        body.add(signalName(signal));
        body.add("\"},\"faultAddress\":\"0x");
        body.addNumber(reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
        body.add("\",\"pid\":");
        body.addNumber(static_cast<unsigned long long>(::getpid()));
        body.add("}\n");
        writeAll(fd, body.data, body.size);
        ::close(fd);
    }
    // Ends the process as the signal would have.
    struct sigaction fallback
    {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}
} // namespace

namespace CrashHandler {

void install(const QString &folder, const QString &identifier, const QString &version, const QString &build)
{
    if (g_installed)
        return;
    PrivateFiles::makePath(folder);
    const auto prefix = QFile::encodeName(folder + QLatin1Char('/') + identifier + QLatin1Char('-'));
    const auto header = QJsonDocument(QJsonObject{{QStringLiteral("bundleID"), identifier},
                                                  {QStringLiteral("app_version"), version},
                                                  {QStringLiteral("build_version"), build}})
                            .toJson(QJsonDocument::Compact) +
                        '\n';
    if (size_t(prefix.size()) >= sizeof g_prefix || size_t(header.size()) >= sizeof g_header)
        return;
    std::memcpy(g_prefix, prefix.constData(), size_t(prefix.size()) + 1);
    std::memcpy(g_header, header.constData(), size_t(header.size()) + 1);

    stack_t stack{};
    stack.ss_sp = g_stack;
    stack.ss_size = sizeof g_stack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action
    {
    };
    action.sa_sigaction = handle;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : fatalSignals)
        ::sigaction(signal, &action, nullptr);
    g_installed = true;
}

} // namespace CrashHandler
