// Helpers of the tray tests: running tray_host with a chosen environment,
// and acting on the dialog a kit call is running.
#pragma once
#include <QDialog>
#include <QJsonObject>
#include <QList>

#include <functional>
#include <string>
#include <vector>

namespace traytest {

// Runs $VX_BIN/tray_host with args and exactly the environment env
// ("NAME=value" entries, nothing inherited). Returns the exit status (-1
// when it did not run); stdout goes into *out.
int run_host(const std::vector<std::string> &args, const std::vector<std::string> &env,
             std::string *out);

// The JSON objects of tray_host's output lines.
QList<QJsonObject> json_lines(const std::string &out);

// Calls fn with the dialog the kit runs once it is shown (polled from the event
// loop of the running exec; up to 120 s). A dialog still open 120 s later is
// closed, so a failing test cannot hang.
void with_modal_dialog(std::function<void(QDialog *)> fn);

// The same for the next dialog other than outer (one that outer
// opens), closed after 120 s in the same way.
void with_dialog_over(QDialog *outer, std::function<void(QDialog *)> fn);

// Environment variables set for one test and put back after it.
struct ScopedEnv {
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset_after;
    // Sets name to value (null: unsets it).
    void set(const char *name, const char *value);
    ~ScopedEnv();
};

}  // namespace traytest
