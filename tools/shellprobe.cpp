// Shows the path box in a window of its own, for looking at it in a real X
// session: opens a drop-down, takes a screenshot of the screen, and can
// quit the application while the drop-down is open.
//   shellprobe [--at X,Y] [--folder PATH] [--open explorer|completion] [--type TEXT]
//              [--sizeable] [--hold MS] [--ready FILE] [--shot FILE] [--report FILE] [--quit]
// The drop-down stays open --hold milliseconds (700) and --ready is written
// once it is open, so that a script can move the mouse or drag the grabber
// (--sizeable shows it) in the meantime.
// --report writes the drop-down's placement ("up" or "down", its geometry,
// the available area of its screen and every screen's geometry); --shot
// grabs the screen that holds the box. The program ends by itself.
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ExplorerCombobox.h"
#include "shell/PopupDropDowns.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Waits a moment for the window manager to map and paint, then runs f.
void later(int ms, std::function<void()> f) { QTimer::singleShot(ms, qApp, std::move(f)); }

void writeReport(const QString& path, TDropDownWnd* drop, QWidget* anchor)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QTextStream out(&f);
    const QRect g = drop->geometry();
    const QRect area = TDropDownWnd::AvailableAreaFor(anchor);
    out << ((drop->DropState() & dsDropped) ? "open " : "closed ");
    out << ((drop->DropState() & dsDroppedUp) ? "up" : "down") << ' ' << g.x() << ',' << g.y() << ' ' << g.width()
        << 'x' << g.height() << " area " << area.x() << ',' << area.y() << ' ' << area.width() << 'x' << area.height()
        << " screens " << QGuiApplication::screens().size();
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->geometry();
        out << ' ' << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
    }
    if (auto* list = dynamic_cast<TPopupTreeDropDown*>(drop)) {
        // The scroll bar against the list it scrolls.
        const TOwnerDrawScrollbar* bar = list->ScrollBar();
        out << " bar " << (bar->isHidden() ? "hidden" : "shown") << " position " << bar->Position() << " max "
            << bar->Max() << " page " << bar->PageSize() << " list range " << list->ListTree()->RangeY() << " offset "
            << list->ListTree()->OffsetY() << " client " << list->ListTree()->viewport()->height();
    }
    out << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"at", "window position", "x,y", "100,100"},
                       {"folder", "folder shown", "path"},
                       {"open", "explorer or completion", "which"},
                       {"type", "text typed for completion", "text"},
                       {"sizeable", "show the size grabber"},
                       {"hold", "how long the drop-down stays open", "ms", "700"},
                       {"ready", "file written once the drop-down is open", "file"},
                       {"shot", "screenshot file", "file"},
                       {"report", "placement report file", "file"},
                       {"quit", "quit while the drop-down is open"}});
    parser.process(app);

    ShellLibraryStartup();
    QWidget window;
    window.setWindowTitle("Path box");
    auto* layout = new QVBoxLayout(&window);
    auto* box = new TVXExplorerCombobox(&window);
    layout->addWidget(box);
    layout->addStretch();
    const QStringList at = parser.value("at").split(',');
    window.resize(420, 80);
    window.move(at.value(0).toInt(), at.value(1).toInt());
    window.show();
    box->SetActive(true);
    if (parser.isSet("folder"))
        box->SetSelectedPath(parser.value("folder"));
    box->Edit()->setFocus();

    const QString which = parser.value("open");
    TDropDownWnd* drop = which == "completion" ? static_cast<TDropDownWnd*>(box->AutoCompleteDropDown())
                                               : static_cast<TDropDownWnd*>(box->ExplorerDropDown());
    if (parser.isSet("sizeable"))
        drop->SetOptions(drop->Options() | poSizeable);
    int code = 0;
    later(800, [&] {
        // What happens once the drop-down is open (inside its loop).
        later(0, [&] {
            if (!parser.isSet("ready"))
                return;
            // Where the drop-down and its grabber are on the screen.
            QFile ready(parser.value("ready"));
            if (!ready.open(QIODevice::WriteOnly))
                return;
            const QRect g = drop->geometry();
            const QRect grip(drop->Grabber()->mapToGlobal(QPoint(0, 0)), drop->Grabber()->size());
            QTextStream(&ready) << "open " << g.x() << ' ' << g.y() << ' ' << g.width() << ' ' << g.height()
                                << " grabber " << grip.x() << ' ' << grip.y() << ' ' << grip.width() << ' '
                                << grip.height() << '\n';
        });
        later(parser.value("hold").toInt(), [&] {
            if (parser.isSet("report"))
                writeReport(parser.value("report"), drop, box);
            if (parser.isSet("shot"))
                box->screen()->grabWindow(0).save(parser.value("shot"));  // the box's own screen
            if (parser.isSet("quit")) {
                QApplication::quit();
                return;
            }
            drop->RollUp(false);
            later(100, [] { QApplication::quit(); });
        });
        if (which == "completion") {
            box->Edit()->setText(parser.value("type"));
            box->Edit()->end(false);
            box->Edit()->ShowDropDown(true);
        } else if (which == "explorer") {
            box->DropDown();
        }
    });
    code = app.exec();
    ShellLibraryShutdown();
    std::fprintf(stderr, "shellprobe: ended\n");
    return code;
}
