// The warning box of a failed graphics card for Premiere Pro: once per
// process, on the QApplication's thread, never with LIRVO_IMPORT_NO_DIALOG
// set (even empty). Under Xvfb (imp_notice_box.py) the box is also found
// by xdotool by its title and a screenshot is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include "importer/host/imp_deliver.h"
#include "importer/host/imp_host.h"
#include "importer/host/imp_record.h"
#include "importer/ui_text.h"
#include "tests/support/test_util.h"

namespace {

int32_t app_info(int32_t selector, void *out)
{
    if (selector == IMP_APP_INFO_CODE) {
        const uint32_t code = imp_fourcc_be("PPro");
        memcpy(out, &code, 4);
        return 0;
    }
    if (selector == IMP_APP_INFO_LANGUAGE) {
        memcpy(out, "en_US", 6);
        return 0;
    }
    return -1;
}
ImpAppInfoSuite g_app_info = {app_info};
int32_t acquire(const char *name, int32_t, const void **out)
{
    *out = !strcmp(name, IMP_APP_INFO_SUITE) ? &g_app_info : nullptr;
    return *out ? 0 : -1;
}
int32_t release(const char *, int32_t)
{
    return 0;
}
ImpBasicSuite g_basic = {acquire, release};

// The warning boxes shown now.
int boxes(QString *text = nullptr)
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
            n++;
            if (text)
                *text = box->text();
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Noise reduction"));
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
        }
    return n;
}

void settle()
{
    for (int i = 0; i < 20; i++) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Windows titled "Noise reduction" that xdotool finds on the display.
int x_windows()
{
    std::string out;
    if (vxtest::run("xdotool search --onlyvisible --name '^Noise reduction$' 2>/dev/null", &out) < 0)
        return -1;
    int n = 0;
    for (char c : out)
        n += c == '\n';
    return n;
}

TEST(imp_notice_box, OncePerProcessOnTheWindowThread)
{
    imp_host_detect(&g_basic);
    ASSERT_EQ(imp_host_kind(), IMP_HOST_PPRO);
    char16_t a[] = u"/clips/a.lirvo", b[] = u"/clips/b.lirvo", c[] = u"/clips/c.lirvo";
    ImportClipRecord rec{};
    rec.refs = 1;
    rec.path = a;

    setenv("LIRVO_IMPORT_NO_DIALOG", "", 1);
    imp_nr_notice(&rec, 5, true);
    settle();
    EXPECT_EQ(boxes(), 0);
    unsetenv("LIRVO_IMPORT_NO_DIALOG");

    // Called from another thread, as the host's frame threads do: the box
    // comes up on the window thread and the caller does not wait for it.
    rec.path = b;
    std::thread t([&] { imp_nr_notice(&rec, 5, false); });
    t.join();
    settle();
    QString text;
    EXPECT_EQ(boxes(&text), 1);
    EXPECT_EQ(text, QString::fromUtf16(imp_text(0, ImpText::nrGpuFailedContinue)));
    rec.path = c;
    imp_nr_notice(&rec, 5, true);
    settle();
    EXPECT_EQ(boxes(), 1);

    const char *platform = getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform) == "xcb" && getenv("DISPLAY")) {
        int found = 0;
        for (int i = 0; i < 300 && (found = x_windows()) < 1; i++)
            settle();
        EXPECT_EQ(found, 1);
        const std::string dir = vxtest::bin("") + "/../artifacts/imp_notice_box";
        QDir().mkpath(QString::fromStdString(dir));
        vxtest::run("import -window root '" + dir + "/notice_box.png' 2>/dev/null");
    }
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            w->close();
    settle();
}

}  // namespace
