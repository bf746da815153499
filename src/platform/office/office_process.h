// The office process and its profile folder: finding LibreOffice, starting soffice in a process
// group of its own, ending and reaping it, and cleaning up after a run that was killed.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavolix::office {

struct OfficeInstall {
    std::string soffice;     // the launcher script or binary
    std::string programDir;  // holds types.rdb, services.rdb and types/offapi.rdb
};

// Finds LibreOffice with Calc: `hint` when given, else soffice on PATH and the usual folders.
bool FindOffice(const std::string& hint, OfficeInstall& install, std::string& error);

// A file URL for an absolute path; every byte outside the unreserved set is percent-encoded.
std::string FileUrl(const std::string& absolutePath);

// $XDG_CACHE_HOME/tavolix (or ~/.cache/tavolix, or the temp folder when there is no home).
std::string CacheDir();

// Creates the folder and its parents; true when it exists afterwards.
bool MakeDirs(const std::string& path);

// Removes a folder tree; errors are ignored.
void RemoveTree(const std::string& path);

// `existing` (the text of a profile's user/registrymodifications.xcu, empty when there is none)
// with the settings this program runs the office with put in force; every other item is kept.
// A text that is no such file is replaced.
std::string WithOfficeSettings(const std::string& existing);

// Writes those settings into the profile folder before the office starts, so they hold from
// its first moment.
bool WriteOfficeSettings(const std::string& profileDir, std::string& error);

// The path of the socket an office listens on for the pipe `pipeName`: the office puts it in
// /tmp whatever the environment says.
std::string OfficeSocketPath(const std::string& pipeName);

// Removes `path` when it is such a socket (of this user, in /tmp) and nothing else.
void RemoveOfficeSocket(const std::string& path);

// An office launcher running in its own process group, under a shell that ends the group when
// this program ends. All members are thread-safe, so the
// watchdog may end the office while another thread waits in a call to it.
class OfficeProcess {
  public:
    OfficeProcess() = default;
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;
    ~OfficeProcess();

    struct Launch {
        std::string program;
        std::vector<std::string> args;     // argv[1..]
        std::vector<std::string> dropEnv;  // names left out of this program's environment
        std::vector<std::string> setEnv;   // NAME=VALUE, in place of any NAME there was
        std::string logPath;               // standard streams; /dev/null when empty
        // The office's listening socket: removed by KillAllOfficesNow, which leaves the office
        // no time to remove it itself.
        std::string socketPath;
    };
    bool Start(const Launch& launch, std::string& error);
    pid_t Pid() const;
    // True while the launcher runs. Once it has ended, `exitCode` gets its code (128 + signal
    // when killed by one). Does not reap, so the process group id stays ours.
    bool Running(int* exitCode = nullptr);
    // Waits up to `timeoutMs` for the launcher to end by itself.
    bool WaitExit(int timeoutMs);
    // SIGKILL to the whole group.
    void Kill();
    // Ends what is left of the group and reaps the launcher.
    void Reap();

  private:
    bool RunningLocked(int* exitCode);

    mutable std::mutex mutex_;
    pid_t pid_ = 0;
    int lifeline_ = -1;  // write end of the pipe whose closing ends the office
    bool exited_ = false;
    int exitCode_ = 0;
};

// Exclusive use of a profile folder by this process, held by a lock file next to it. Offices
// that an earlier, killed run left on the folder are found through a record file in it.
class ProfileLease {
  public:
    ProfileLease() = default;
    ProfileLease(const ProfileLease&) = delete;
    ProfileLease& operator=(const ProfileLease&) = delete;
    ~ProfileLease();

    // Takes `base`, or `base`-2, `base`-3, ... when another live process holds it.
    bool Acquire(const std::string& base, std::string& error);
    bool Held() const { return lockFd_ >= 0; }
    const std::string& Dir() const { return dir_; }
    // Ends every process still running on this profile (left by an earlier run) and removes
    // the listening socket it recorded.
    void EndLeftovers();
    // Notes the office's process group and listening socket, for EndLeftovers.
    void Record(pid_t pgid, const std::string& socketPath);
    void ClearRecord();
    void Release();

  private:
    std::string dir_;
    int lockFd_ = -1;
};

// Sends SIGKILL to every office process group this process has running and removes their
// listening sockets. Async-signal-safe: for a fatal-signal handler of the program, so no office
// outlives it.
void KillAllOfficesNow();

}  // namespace tavolix::office
