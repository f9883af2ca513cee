// tray_host: drives the tray program's texts and dialog kit from the command
// line, for tests. Prints JSON lines on stdout.
//
//   tray_host lang [--again CODE]
//       the language this process chose (and the stored setting it saw);
//       --again sets VXDISK_LANG to CODE and asks once more.
//   tray_host msgbox --lang CODE --text N [--first N] [--second N]
//                    [--value TEXT] [--shot OUT.png] [--geometry]
//       the message box with text N ("%1" = TEXT, default "E:") in language
//       CODE; --shot saves the box as a PNG and --geometry prints its
//       controls, after which the box is closed; otherwise it waits for the
//       user. Ends with {"result":N}.
//   tray_host menu --state N --letter L [--lang CODE] [--shot OUT.png]
//       the tray icon's menu for disk state N and drive letter L ("-" for
//       none): the layout direction, then its entries one a line (text,
//       enabled, default; separators); --shot saves the menu as a PNG.
//   tray_host settings --config-dir DIR [--lang CODE] [--pick DIR] [--shot OUT.png]
//                      [--geometry]
//       the disk settings window on the configuration in DIR; --pick answers
//       the folder picker with DIR; --shot saves the window as a PNG and
//       --geometry prints its controls, after which it is closed. Ends with {"result":N,"saved":N} (saved: the refreshes
//       the window asked for).
#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "tray/tray_menu.h"
#include "tray/tray_settings.h"
#include "tray/tray_ui.h"

namespace {

void print_json(const QJsonObject &o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

int usage()
{
    fprintf(stderr,
            "usage: tray_host lang [--again CODE]\n"
            "       tray_host msgbox --lang CODE --text N [--first N] [--second N]\n"
            "                        [--value TEXT] [--shot OUT.png] [--geometry]\n"
            "       tray_host menu --state N --letter L [--lang CODE] [--shot OUT.png]\n"
            "       tray_host settings --config-dir DIR [--lang CODE] [--pick DIR] [--shot OUT.png]\n"
            "                          [--geometry]\n");
    return 2;
}

bool parse_text_number(const char *s, int *out)
{
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    if (!*s || *end || v < 0 || v >= TRAY_N_TEXTS)
        return false;
    *out = int(v);
    return true;
}

int run_lang(int argc, char **argv)
{
    const char *again = nullptr;
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], "--again") && i + 1 < argc)
            again = argv[++i];
        else
            return usage();
    }
    QJsonObject o;
    const int lang = tray_language();
    o["index"] = lang;
    o["code"] = QString::fromLatin1(tray_language_code(lang));
    char16_t stored[TRAY_STORED_CODE_MAX_UNITS + 1];
    if (tray_stored_language(stored, sizeof stored / sizeof stored[0]) == 0)
        o["stored"] = QString::fromUtf16(stored);
    else
        o["stored"] = QJsonValue::Null;
    if (again) {
        setenv("VXDISK_LANG", again, 1);
        o["again"] = tray_language();
    }
    print_json(o);
    return 0;
}

// Makes code the language of this process (decided on first use, from
// VXDISK_LANG first); false for an unknown code.
bool use_language(const char *code)
{
    const QString code_text = QString::fromUtf8(code);
    if (tray_language_of(reinterpret_cast<const char16_t *>(code_text.utf16())) < 0) {
        fprintf(stderr, "tray_host: unknown language %s\n", code);
        return false;
    }
    setenv("VXDISK_LANG", code, 1);
    return true;
}

// Calls fn with the dialog the kit runs once it is on screen.
void when_dialog_shown(std::function<void(QDialog *)> fn)
{
    QTimer::singleShot(10, qApp, [fn] {
        QDialog *dlg = tray_running_dialog();
        if (dlg && dlg->isVisible())
            fn(dlg);
        else
            when_dialog_shown(fn);
    });
}

void print_geometry(QDialog *dlg)
{
    const TrayDialogUnits u = tray_dialog_units(dlg);
    QJsonObject head;
    head["direction"] = dlg->layoutDirection() == Qt::RightToLeft ? "RightToLeft" : "LeftToRight";
    head["client_w"] = dlg->width();
    head["client_h"] = dlg->height();
    head["base_w"] = u.base_w_px;
    head["base_h"] = u.base_h_px;
    head["font"] = QFontInfo(dlg->font()).family();
    head["title"] = dlg->windowTitle();
    print_json(head);
    for (QWidget *c : dlg->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (tray_control_class(c) < 0)
            continue;
        QJsonObject o;
        o["id"] = tray_control_id(c);
        o["class"] = tray_control_class(c);
        o["x"] = c->x();
        o["y"] = c->y();
        o["w"] = c->width();
        o["h"] = c->height();
        print_json(o);
    }
}

int run_msgbox(int argc, char **argv)
{
    const char *code = nullptr, *shot = nullptr, *value = "E:";
    int text = -1, first = -1, second = -1;
    bool geometry = false;
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        const bool has_arg = i + 1 < argc;
        if (!strcmp(a, "--lang") && has_arg)
            code = argv[++i];
        else if (!strcmp(a, "--text") && has_arg) {
            if (!parse_text_number(argv[++i], &text))
                return usage();
        } else if (!strcmp(a, "--first") && has_arg) {
            if (!parse_text_number(argv[++i], &first))
                return usage();
        } else if (!strcmp(a, "--second") && has_arg) {
            if (!parse_text_number(argv[++i], &second))
                return usage();
        } else if (!strcmp(a, "--value") && has_arg)
            value = argv[++i];
        else if (!strcmp(a, "--shot") && has_arg)
            shot = argv[++i];
        else if (!strcmp(a, "--geometry"))
            geometry = true;
        else
            return usage();
    }
    if (!code || text < 0)
        return usage();
    if (!use_language(code))
        return 2;

    QApplication app(argc, argv);
    tray_ui_init();
    const QString v = QString::fromUtf8(value);
    char16_t message[1024];
    tray_format(message, sizeof message / sizeof message[0], tray_text(text),
                reinterpret_cast<const char16_t *>(v.utf16()));

    int status = 0;
    if (shot || geometry) {
        when_dialog_shown([&](QDialog *dlg) {
            if (geometry)
                print_geometry(dlg);
            if (shot) {
                const QImage img = dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
                if (!img.save(QString::fromUtf8(shot), "PNG")) {
                    fprintf(stderr, "tray_host: cannot write %s\n", shot);
                    status = 1;
                }
            }
            dlg->close();
        });
    }
    const int result = tray_message_box(nullptr, QString::fromUtf16(message),
                                        first >= 0 ? tray_string(first) : QString(),
                                        second >= 0 ? tray_string(second) : QString());
    QJsonObject o;
    o["result"] = result;
    print_json(o);
    return status;
}

int run_menu(int argc, char **argv)
{
    const char *code = "en", *shot = nullptr;
    int state = -1;
    char16_t letter = 0;
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        const bool has_arg = i + 1 < argc;
        if (!strcmp(a, "--state") && has_arg) {
            char *end = nullptr;
            const long v = strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || v < 0 || v > 9)
                return usage();
            state = int(v);
        } else if (!strcmp(a, "--letter") && has_arg) {
            const char *l = argv[++i];
            if (!strcmp(l, "-"))
                letter = 0;
            else if (l[0] >= 'A' && l[0] <= 'Z' && !l[1])
                letter = char16_t(l[0]);
            else
                return usage();
        } else if (!strcmp(a, "--lang") && has_arg)
            code = argv[++i];
        else if (!strcmp(a, "--shot") && has_arg)
            shot = argv[++i];
        else
            return usage();
    }
    if (state < 0)
        return usage();
    if (!use_language(code))
        return 2;

    QApplication app(argc, argv);
    tray_ui_init();
    QMenu menu;
    tray_menu_fill(&menu, state, letter, nullptr);
    QJsonObject head;
    head["direction"] = menu.layoutDirection() == Qt::RightToLeft ? "RightToLeft" : "LeftToRight";
    print_json(head);
    for (QAction *act : menu.actions()) {
        QJsonObject o;
        if (act->isSeparator()) {
            o["separator"] = true;
        } else {
            o["text"] = act->text();
            o["enabled"] = act->isEnabled();
            o["default"] = menu.defaultAction() == act;
        }
        print_json(o);
    }
    if (shot) {
        menu.adjustSize();
        const QImage img = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (!img.save(QString::fromUtf8(shot), "PNG")) {
            fprintf(stderr, "tray_host: cannot write %s\n", shot);
            return 1;
        }
    }
    return 0;
}

int run_settings(int argc, char **argv)
{
    const char *code = "en", *shot = nullptr, *dir = nullptr, *pick = nullptr;
    bool geometry = false;
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        const bool has_arg = i + 1 < argc;
        if (!strcmp(a, "--config-dir") && has_arg)
            dir = argv[++i];
        else if (!strcmp(a, "--lang") && has_arg)
            code = argv[++i];
        else if (!strcmp(a, "--pick") && has_arg)
            pick = argv[++i];
        else if (!strcmp(a, "--shot") && has_arg)
            shot = argv[++i];
        else if (!strcmp(a, "--geometry"))
            geometry = true;
        else
            return usage();
    }
    if (!dir)
        return usage();
    if (!use_language(code))
        return 2;
    // The configuration folder named this way is also never started at sign-in.
    setenv("LIRVO_DNGDISK_DIR", dir, 1);

    QApplication app(argc, argv);
    tray_ui_init();
    if (pick) {
        const QString answer = QString::fromUtf8(pick);
        settings_set_picker([answer](QWidget *) { return answer; });
    }
    int status = 0;
    if (shot || geometry) {
        when_dialog_shown([&](QDialog *dlg) {
            if (geometry)
                print_geometry(dlg);
            if (!shot) {
                dlg->close();
                return;
            }
            const QImage img = dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (!img.save(QString::fromUtf8(shot), "PNG")) {
                fprintf(stderr, "tray_host: cannot write %s\n", shot);
                status = 1;
            }
            dlg->close();
        });
    }
    int saved = 0;
    const int result = settings_open(nullptr, [&saved] { saved++; });
    QJsonObject o;
    o["result"] = result;
    o["saved"] = saved;
    print_json(o);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    if (!strcmp(argv[1], "lang"))
        return run_lang(argc, argv);
    if (!strcmp(argv[1], "msgbox"))
        return run_msgbox(argc, argv);
    if (!strcmp(argv[1], "menu"))
        return run_menu(argc, argv);
    if (!strcmp(argv[1], "settings"))
        return run_settings(argc, argv);
    return usage();
}
