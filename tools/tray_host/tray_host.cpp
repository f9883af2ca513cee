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
#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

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
            "                        [--value TEXT] [--shot OUT.png] [--geometry]\n");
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

// Calls fn with the modal dialog once it is on screen.
void when_dialog_shown(std::function<void(QDialog *)> fn)
{
    QTimer::singleShot(10, qApp, [fn] {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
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
    const QString code_text = QString::fromUtf8(code);
    if (tray_language_of(reinterpret_cast<const char16_t *>(code_text.utf16())) < 0) {
        fprintf(stderr, "tray_host: unknown language %s\n", code);
        return 2;
    }
    // The language is decided on first use, from this variable first.
    setenv("VXDISK_LANG", code, 1);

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

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    if (!strcmp(argv[1], "lang"))
        return run_lang(argc, argv);
    if (!strcmp(argv[1], "msgbox"))
        return run_msgbox(argc, argv);
    return usage();
}
