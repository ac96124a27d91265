// The real tamovox-web-server on a free loopback port with its own data folder, for tests. It runs
// in a process group the watchdog of the test support reaps, and counts as started once it says
// where it listens.
#pragma once

#include "tests/support/processes.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

namespace tamovox::testing {

class WebServerProcess {
public:
    // Starts the server on 127.0.0.1 with a port the system picks and the options given (the
    // data folder made ahead when it holds files of the test's); check started().
    // dataFolder: the server's data in a folder of the test's (its log stays in a folder of ours).
    explicit WebServerProcess(const QString& binary, const std::vector<std::string>& options = {},
                              const std::string& address = "127.0.0.1", const QString& dataFolder = {})
        : binary_(binary), address_(address), dataFolder_(dataFolder)
    {
        logPath_ = data_.filePath("server.log").toStdString();
        options_ = options;
        start("0");
    }
    ~WebServerProcess() { stop(); }

    // Ends the server with this signal (SIGKILL: a crash) and waits for its end; its exit code.
    int kill(int signal)
    {
        ::kill(server_.pid, signal);
        return waitExit(server_, 30000);
    }
    // Starts it again on the same port and data folder, after kill() or stop(); check started().
    bool restart()
    {
        stop();
        start(std::to_string(port_));
        return started();
    }

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    QString url() const { return QString("https://localhost:%1").arg(port_); }
    pid_t pid() const { return server_.pid; }
    QString dataDir() const { return dataFolder_.isEmpty() ? data_.path() : dataFolder_; }
    QString caFile() const { return dataDir() + "/cert.pem"; }

    // Runs the enrol command; the new account number, or -1 (the command's output in lastOutput).
    int enrol(const QString& machineId, const QString& name, const QStringList& extra = {})
    {
        const QString out = run(QStringList{"enrol", "--data", dataDir(), "--machine-id", machineId, "--name", name} + extra);
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        return lastExit_ == 0 && ok ? number : -1;
    }
    // Approves the form's enrolment of that machine: its account number, or -1.
    int approve(const QString& machineId)
    {
        const QString out = run({"approve", "--data", dataDir(), "--machine-id", machineId});
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        return lastExit_ == 0 && ok ? number : -1;
    }
    bool setStatus(int account, int status)
    {
        run({"set-status", "--data", dataDir(), "--account", QString::number(account), "--status", QString::number(status)});
        return lastExit_ == 0;
    }
    // Runs the binary with arguments to its end; its standard output (standard error in lastError()).
    QString run(const QStringList& arguments)
    {
        std::vector<std::string> argv = {binary_.toStdString()};
        for (const QString& a : arguments)
            argv.push_back(a.toStdString());
        const std::string out = data_.filePath("command.out").toStdString();
        const std::string err = data_.filePath("command.err").toStdString();
        std::remove(out.c_str());
        std::remove(err.c_str());
        SpawnOptions options;
        options.errorLog = err;
        lastExit_ = runProgram(argv, options, out);
        lastError_ = QString::fromStdString(readFile(err));
        return QString::fromStdString(readFile(out));
    }
    int lastExit() const { return lastExit_; }
    const QString& lastError() const { return lastError_; }

    // SIGTERM, then SIGKILL after a while; its exit code.
    int stop() { return server_.pid > 0 ? tamovox::testing::stop(server_) : -1; }
    bool running() { return alive(server_); }
    QString log() const { return QString::fromStdString(readFile(logPath_)); }

private:
    // Counts as started once it says where it listens, after what the log held before.
    void start(const std::string& port)
    {
        const qsizetype before = log().size();
        port_ = 0;
        std::vector<std::string> argv = {binary_.toStdString(), "--address", address_, "--port", port, "--data",
                                         dataDir().toStdString()};
        argv.insert(argv.end(), options_.begin(), options_.end());
        server_ = spawnProgram(argv, {}, logPath_);
        const QRegularExpression listening("listening on https://" + QRegularExpression::escape(QString::fromStdString(address_)) +
                                           ":(\\d+)");
        waitUntil(
            [&] {
                const auto match = listening.match(log().mid(before));
                if (match.hasMatch())
                    port_ = match.captured(1).toInt();
                return port_ > 0 || !alive(server_);
            },
            30000);
    }

    QString binary_;
    std::vector<std::string> options_;
    std::string address_;
    QString dataFolder_;
    QTemporaryDir data_;
    std::string logPath_;
    Child server_;
    int port_ = 0;
    int lastExit_ = -1;
    QString lastError_;
};

}  // namespace tamovox::testing
