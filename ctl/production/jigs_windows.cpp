// The jig processes on Windows: sensorctl started again with the same command line, told by its
// environment which port is its own and which inherited handles are its two pipes, its stop
// event and its parent; a reader thread per jig serves it, and a watcher thread in the jig ends
// it with its parent.

#include "ctl/production/jigs_platform.h"

#include "ctl/cli/output.h"
#include "ctl/module/commands.h"
#include "ctl/production/jigs.h"
#include "ctl/production/stoprequest.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

// What a jig started by its parent finds in its environment: its port's index among the
// --port given, and the inherited handles of its pipes, its stop event and its parent.
constexpr char jig_variable[] = "SENSORCTL_JIG";

QString handle_text(HANDLE handle) {
    return QString::number(reinterpret_cast<quintptr>(handle));
}

HANDLE handle_of(const QString &text) {
    return reinterpret_cast<HANDLE>(static_cast<quintptr>(text.toULongLong()));
}

JigEndpoint endpoint_of(HANDLE pipe) {
    return reinterpret_cast<JigEndpoint>(pipe);
}

// In the jig: stops asked for by the parent, and the parent's end, which ends the jig at once
// (its port is free for the batch started again).
void watch_parent(HANDLE stop, HANDLE parent) {
    const HANDLE watched[] = {stop, parent};
    if (::WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_OBJECT_0) {
        StopRequest::request();
        ::WaitForSingleObject(parent, INFINITE);
    }
    ::TerminateProcess(::GetCurrentProcess(), exit_port);
}

class WindowsJigProcesses : public JigProcesses {
public:
    explicit WindowsJigProcesses(const Invocation &invocation) : invocation_(invocation) {}
    ~WindowsJigProcesses() override {
        for (Process &jig : jigs_)
            close_handles(jig);
    }
    WindowsJigProcesses(const WindowsJigProcesses &) = delete;
    WindowsJigProcesses &operator=(const WindowsJigProcesses &) = delete;

    bool start() override {
        HANDLE self = nullptr;
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self, SYNCHRONIZE, TRUE,
                          0);
        for (int index = 0; index < invocation_.ports.size(); ++index) {
            const QString &port = invocation_.ports[index];
            Process jig;
            HANDLE child_in = nullptr;  // the jig reads the parent's messages here
            HANDLE child_out = nullptr; // and writes its own here
            SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
            if (!::CreatePipe(&child_in, &jig.out, &plain, 0) || !::CreatePipe(&jig.in, &child_out, &plain, 0) ||
                !(jig.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
                print_message(QStringLiteral("cannot start the jig for %1: %2").arg(port, qt_error_string()));
                close_handles(jig);
                return false;
            }
            // Only this jig's handles are inherited, so that a jig that ends closes its pipes.
            const HANDLE inherited[] = {child_in, child_out, jig.stop, self};
            for (HANDLE handle : inherited)
                ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            const QString variable =
                QStringLiteral("%1;%2;%3;%4;%5")
                    .arg(index)
                    .arg(handle_text(child_in), handle_text(child_out), handle_text(jig.stop), handle_text(self));
            ::SetEnvironmentVariableW(L"SENSORCTL_JIG", reinterpret_cast<const wchar_t *>(variable.utf16()));
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            // The jigs print their live lines where the batch prints.
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
            startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
            for (HANDLE standard : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
                ::SetHandleInformation(standard, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            PROCESS_INFORMATION started{};
            std::wstring command_line(reinterpret_cast<const wchar_t *>(::GetCommandLineW()));
            wchar_t program[MAX_PATH + 1] = {};
            ::GetModuleFileNameW(nullptr, program, MAX_PATH);
            const BOOL ok = ::CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                             &startup, &started);
            const DWORD reason = ::GetLastError();
            ::SetEnvironmentVariableW(L"SENSORCTL_JIG", nullptr);
            for (HANDLE handle : inherited)
                ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
            ::CloseHandle(child_in);
            ::CloseHandle(child_out);
            if (!ok) {
                print_message(QStringLiteral("cannot start the jig for %1: %2").arg(port, qt_error_string(reason)));
                close_handles(jig);
                return false;
            }
            ::CloseHandle(started.hThread);
            jig.process = started.hProcess;
            jig.running = true;
            jigs_.push_back(jig);
        }
        return true;
    }

    std::size_t count() const override { return jigs_.size(); }

    // A thread per jig, each reading its pipe; the handler is called under one lock.
    void serve(JigHandler &handler) override {
        std::vector<std::thread> readers;
        for (std::size_t index = 0; index < jigs_.size(); ++index)
            readers.emplace_back([this, &handler, index] {
                for (;;) {
                    const QByteArray message = receive_message(endpoint_of(jigs_[index].in));
                    std::optional<QByteArray> reply;
                    {
                        std::lock_guard<std::mutex> locked(mutex_);
                        if (message.isEmpty()) {
                            handler.closed(index);
                            return;
                        }
                        reply = handler.handle(index, message);
                        if (!jigs_[index].running)
                            return;
                    }
                    if (reply)
                        send_message(endpoint_of(jigs_[index].out), *reply);
                }
            });
        for (std::thread &reader : readers)
            reader.join();
    }

    void stop_all() override {
        StopRequest::request();
        for (const Process &jig : jigs_)
            ::SetEvent(jig.stop);
    }

    void kill(std::size_t index) override { ::TerminateProcess(jigs_[index].process, exit_port); }

    Ending finish(std::size_t index) override {
        Process &jig = jigs_[index];
        ::WaitForSingleObject(jig.process, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(jig.process, &code);
        jig.running = false;
        close_handles(jig);
        Ending ending;
        ending.own = batch_status(static_cast<long>(code));
        ending.status = ending.own ? static_cast<int>(code) : exit_port;
        ending.how = code > 255 ? QStringLiteral("code 0x%1").arg(code, 8, 16, QLatin1Char('0'))
                                : QStringLiteral("status %1").arg(code);
        return ending;
    }

private:
    struct Process {
        HANDLE process = nullptr;
        HANDLE stop = nullptr; // set: the jig ends after its module in hand
        HANDLE in = nullptr;   // the parent's ends of the two pipes
        HANDLE out = nullptr;
        bool running = false;
    };

    static void close_handles(Process &jig) {
        for (HANDLE *handle : {&jig.in, &jig.out, &jig.stop, &jig.process})
            if (*handle) {
                ::CloseHandle(*handle);
                *handle = nullptr;
            }
    }

    const Invocation &invocation_;
    std::vector<Process> jigs_;
    std::mutex mutex_; // the parent's ledger and counts, for the reader threads
};

} // namespace

std::unique_ptr<JigProcesses> make_jig_processes(const Invocation &invocation, const ModuleValues &, Ledger &) {
    // A jig here reads the profile itself (run_if_started_as_jig) and never shares the ledger.
    return std::make_unique<WindowsJigProcesses>(invocation);
}

std::optional<int> run_if_started_as_jig(const Invocation &invocation) {
    const QStringList given = qEnvironmentVariable(jig_variable).split(QLatin1Char(';'));
    if (given.size() != 5)
        return std::nullopt;
    const int index = given[0].toInt();
    if (index < 0 || index >= invocation.ports.size())
        return exit_usage;
    ModuleValues profile(invocation.kind);
    if (const int status = load_profile(invocation, profile))
        return status;
    StopRequest::install(); // a Ctrl-C at the console reaches every process on it
    // Owned by this frame, which the process leaves only through run_as_jig's end.
    std::thread watcher(watch_parent, handle_of(given[3]), handle_of(given[4]));
    run_as_jig(invocation, profile, invocation.ports[index], endpoint_of(handle_of(given[1])),
               endpoint_of(handle_of(given[2])));
}
