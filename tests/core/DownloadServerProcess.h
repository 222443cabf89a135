/*
 * Runs a helper server for tests as a forked python3 process whose life is tied to this object.
 * The constructor blocks until the child has printed its port as the first line of its output, and
 * the destructor ends the child. The certificate and the request log are files in the served
 * folder, so that folder must outlive their use.
 */
#pragma once
// tests/peers/download_server.py as a child process on 127.0.0.1 serving a folder, over HTTP
// or HTTPS (then CaFile() is the certificate that the client must trust).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class DownloadServerProcess {
public:
    DownloadServerProcess(const std::string& folder, bool tls) : m_folder(folder)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string script =
                std::string(TARVIXO_SOURCE_DIR) + "/tests/peers/download_server.py";
            if (tls)
                ::execlp("python3", "python3", script.c_str(), folder.c_str(), "--tls", nullptr);
            else
                ::execlp("python3", "python3", script.c_str(), folder.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        // The parent has closed its own write end, so a child that exits without printing ends
        // this loop through end of file.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        // An empty line gives 0, so a Port() of 0 means that the server did not come up.
        m_port = std::atoi(line.c_str());
    }
    ~DownloadServerProcess()
    {
        // The pid stays -1 when pipe or fork failed, and kill with -1 would signal every process
        // it may reach.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same pid a second time.
    DownloadServerProcess(const DownloadServerProcess&) = delete;
    DownloadServerProcess& operator=(const DownloadServerProcess&) = delete;

    int Port() const { return m_port; }
    std::string CaFile() const { return m_folder + "/server-cert.pem"; }
    std::string Url(const std::string& path, const char* scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The request lines the server saw, one per line.
    std::string Requests() const
    {
        std::ifstream in(m_folder + "/requests.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
};
