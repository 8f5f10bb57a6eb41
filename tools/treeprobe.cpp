// Tree probe: builds a tree from an indented outline (one space per level),
// runs structure operations on it and prints every node with its level,
// states, counts and heights. Used by hand and by the tree tests.
//
//   treeprobe OUTLINE-FILE [OP ...]
//   ops: expand:NAME collapse:NAME delete:NAME hide:NAME show:NAME
//        children:NAME:N move:NAME:TARGET:MODE (MODE before|after|first|last)
//        clear fullexpand checkboxes check:NAME uncheck:NAME select:NAME
//        search (incremental search over visible nodes)
//        classic (no themed drawing) window:MS (show it that long)
//        grab:FILE.png (the tree's pixels as the widget renders them)
//        screen:FILE.png (the screen under the tree's viewport, as shown)
//        around:FILE.png (the screen under the tree's window and 300 pixels
//        to its right, where a tooltip may stand out of it)
//        geometry (prints where each row's button, box and label are drawn,
//        in viewport coordinates, and the highlight colour)
//        copy paste (through the desktop clipboard) wait:MS (serve events that long)
//        until:FILE (serve events until FILE exists, at most a minute; input
//        from outside, such as xdotool, reaches the shown window meanwhile)
//        dropping (nodes can be dragged and dropped within the tree)
//        static (each node with children shows "(N)" after its text)
//        size:W:H (resizes the tree) tooltip:NAME (the full-text tooltip of
//        NAME's label, as the mouse resting on it shows it)
//        columns:N (N columns of 100 pixels under a visible header; the main
//        column shows the names, the others "NAME cI")
//        sort:C (column C sorts, its arrow in the header)
//        header (prints where the header, its columns and the vertical bar
//        are on the screen, in display order; flushed at once)
//        shot:FILE.png (the screen under the whole tree, header and bars included)
#include "tree/DTHeader.h"
#include "tree/DataStringTree.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHash>
#include <QScreen>
#include <QWindow>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

QString statesText(PDataNode node)
{
    static const char* const names[] = {"Initialized", "Checking", "CutOrCopy", "Disabled", "Deleting",
                                        "Expanded", "HasChildren", "Visible", "Selected", "DataAccessed",
                                        "AllChildrenHidden", "InterfaceData", "Multiline", "HeightMeasured",
                                        "Toggling", "Filtered", "Initializing"};
    QStringList parts;
    for (int bit = 0; bit <= vsInitializing; ++bit)
        if (node->States.contains(TDataNodeState(bit)))
            parts << names[bit];
    return parts.join(',');
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: treeprobe OUTLINE-FILE [OP ...]\n");
        return 2;
    }
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "treeprobe: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    // The name tables outlive the tree: its destructor still reports freed nodes.
    QHash<PDataNode, QString> names;
    QHash<QString, PDataNode> byName;
    TDataStringTree tree;
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() - TDTAutoOptions{toAutoSort});
    std::vector<PDataNode> parents{nullptr};
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        int level = 0;
        while (level < line.size() && line[level] == ' ')
            ++level;
        parents.resize(size_t(level) + 1);
        PDataNode node = tree.AddChild(parents[size_t(level)]);
        if (!node) {
            std::fprintf(stderr, "treeprobe: line too deep: %s\n", qPrintable(line));
            return 1;
        }
        names.insert(node, line.trimmed());
        byName.insert(line.trimmed(), node);
        parents.push_back(node);
    }
    tree.OnFreeNode = [&](TBaseDataTree*, PDataNode node) { byName.remove(names.take(node)); };
    // Pasted nodes bring their captions.
    tree.OnNewText = [&](TBaseDataTree*, PDataNode node, TColumnIndex, const QString& text) {
        names.insert(node, text);
        byName.insert(text, node);
    };
    tree.OnGetText = [&](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType type, QString& text) {
        if (type == ttNormal)
            text = column <= 0 ? names.value(node) : names.value(node) + " c" + QString::number(column);
        else if (node->ChildCount > 0)
            text = QStringLiteral("(%1)").arg(node->ChildCount);
    };
    tree.setObjectName("TreeProbe");
    tree.resize(320, 240);
    tree.setWindowTitle("treeprobe");

    for (int i = 2; i < args.size(); ++i) {
        const QStringList op = args[i].split(':');
        auto node = [&](int k) -> PDataNode {
            if (k >= op.size() || !byName.contains(op[k])) {
                std::fprintf(stderr, "treeprobe: no node %s\n", k < op.size() ? qPrintable(op[k]) : "");
                std::exit(1);
            }
            return byName.value(op[k]);
        };
        try {
            if (op[0] == "expand") tree.SetExpanded(node(1), true);
            else if (op[0] == "collapse") tree.SetExpanded(node(1), false);
            else if (op[0] == "delete") tree.DeleteNode(node(1));
            else if (op[0] == "hide") tree.SetVisible(node(1), false);
            else if (op[0] == "show") tree.SetVisible(node(1), true);
            else if (op[0] == "clear") tree.Clear();
            else if (op[0] == "fullexpand") tree.FullExpand();
            else if (op[0] == "checkboxes") {
                tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
                for (PDataNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n))
                    tree.SetCheckType(n, ctTriStateCheckBox);
            } else if (op[0] == "check") tree.SetCheckState(node(1), csCheckedNormal);
            else if (op[0] == "uncheck") tree.SetCheckState(node(1), csUncheckedNormal);
            else if (op[0] == "select") {
                tree.SetSelected(node(1), true);
                tree.SetFocusedNode(node(1));
            } else if (op[0] == "search") {
                tree.SetIncrementalSearch(isVisibleOnly);
            } else if (op[0] == "classic") {
                tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TDTPaintOptions{toThemeAware});
                tree.DoStateChange({}, {tsUseThemes});
            } else if (op[0] == "window" && op.size() == 2) {
                tree.show();
                tree.activateWindow();
                tree.setFocus();
                // A busy machine maps and frames the window late: the time
                // given counts from when the window manager has shown it.
                // A map request the window manager took but never acted on
                // (it was still starting, or it ended) is made once again.
                auto exposedWithin = [&tree](qint64 ms) {
                    QElapsedTimer mapped;
                    mapped.start();
                    while (!(tree.windowHandle() && tree.windowHandle()->isExposed()) && mapped.elapsed() < ms)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                    return tree.windowHandle() && tree.windowHandle()->isExposed();
                };
                if (!exposedWithin(20000)) {
                    tree.hide();
                    QCoreApplication::processEvents();
                    tree.show();
                    if (!exposedWithin(60000))
                        std::fprintf(stderr, "treeprobe: the window was not shown on the screen within 80 s\n");
                }
                tree.viewport()->repaint();
                QElapsedTimer shown;
                shown.start();
                while (shown.elapsed() < op[1].toInt())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            } else if (op[0] == "grab" && op.size() == 2) {
                if (!tree.isVisible())
                    tree.show();
                QCoreApplication::processEvents();
                if (!tree.grab().save(op[1]))
                    std::fprintf(stderr, "treeprobe: cannot write %s\n", qPrintable(op[1]));
            }
            else if (op[0] == "screen" && op.size() == 2) {
                if (!tree.isVisible())
                    tree.show();
                QCoreApplication::processEvents();
                QWidget* view = tree.viewport();
                QScreen* screen = view->screen();
                // A busy machine shows the window's last paint (or the
                // window manager's move of it) late: the shot is taken again
                // until the screen shows what the viewport renders, or a
                // generous time has passed (then the last shot is written,
                // and the caller sees the difference).
                QImage shot;
                QElapsedTimer waited;
                waited.start();
                while (screen) {
                    const QPoint at = view->mapToGlobal(QPoint(0, 0));
                    shot = screen->grabWindow(0, at.x(), at.y(), view->width(), view->height())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
                    const QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
                    if (shot == drawn || waited.elapsed() > 30000)
                        break;
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                }
                if (!screen || !shot.save(op[1]))
                    std::fprintf(stderr, "treeprobe: cannot write %s\n", qPrintable(op[1]));
            } else if (op[0] == "around" && op.size() == 2) {
                if (!tree.isVisible())
                    tree.show();
                QCoreApplication::processEvents();
                const QRect frame = tree.frameGeometry().adjusted(-10, -10, 300, 10);
                QScreen* screen = tree.screen();
                if (!screen || !screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(op[1]))
                    std::fprintf(stderr, "treeprobe: cannot write %s\n", qPrintable(op[1]));
            } else if (op[0] == "geometry") {
                QTextStream geometry(stdout);
                const QColor highlight = tree.Colors().Resolved(TDTColors::FocusedSelectionColor);
                geometry << "highlight " << highlight.name() << "\n";
                if (tree.isVisible()) {
                    const QPoint origin = tree.viewport()->mapToGlobal(QPoint(0, 0));
                    geometry << "origin " << origin.x() << " " << origin.y() << "\n";
                }
                for (PDataNode n = tree.GetFirstVisibleNoInit(); n; n = tree.GetNextVisibleNoInit(n)) {
                    const QRect row = tree.GetDisplayRect(n, NoColumn, false);
                    const QRect label = tree.GetDisplayRect(n, NoColumn, true);
                    const auto x = [&](TDTElement e) { return tree.GetOffset(e, n) + tree.OffsetX(); };
                    geometry << "row " << names.value(n) << " top=" << row.top() << " height=" << row.height()
                             << " button=" << x(ofsToggleButton) << " box=" << x(ofsCheckBox)
                             << " label=" << label.left() << "-" << label.right()
                             << " buttonshown=" << (n->ChildCount > 0 ? 1 : 0)
                             << " selected=" << (tree.GetSelected(n) ? 1 : 0) << "\n";
                }
                geometry.flush();
            } else if (op[0] == "children" && op.size() == 3) {
                PDataNode n = node(1);
                tree.SetChildCount(n, op[2].toUInt());
                int k = 0;
                for (PDataNode c = n->FirstChild; c; c = c->NextSibling, ++k)
                    if (!names.contains(c)) {
                        const QString name = names.value(n) + "." + QString::number(k);
                        names.insert(c, name);
                        byName.insert(name, c);
                    }
            } else if (op[0] == "move" && op.size() == 4) {
                static const QHash<QString, TDTNodeAttachMode> modes{
                    {"before", amInsertBefore}, {"after", amInsertAfter}, {"first", amAddChildFirst}, {"last", amAddChildLast}};
                tree.MoveTo(node(1), node(2), modes.value(op[3], amNoWhere), false);
            } else if (op[0] == "copy") {
                std::printf("copy %s\n", tree.CopyToClipboard() ? "done" : "refused");
            } else if (op[0] == "paste") {
                std::printf("paste from %s: %s\n",
                            tree.GetTreeFromDataObject(QGuiApplication::clipboard()->mimeData()) ? "a tree here" : "outside",
                            tree.PasteFromClipboard() ? "inserted" : "nothing");
                fflush(stdout);
            } else if (op[0] == "dropping") {
                // Nodes dragged with the mouse move within the tree, dropped above, on or below a node.
                TCustomDataTreeOptions& o = tree.TreeOptions();
                o.SetSelectionOptions(o.SelectionOptions() + TDTSelectionOptions{toMultiSelect});
                o.SetMiscOptions(o.MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
                o.SetPaintOptions(o.PaintOptions() + TDTPaintOptions{toShowDropmark});
                tree.SetDragMode(TBaseDataTree::dmAutomatic);
                tree.OnDragAllowed = [](TBaseDataTree*, PDataNode, TColumnIndex, bool& allowed) { allowed = true; };
                tree.OnDragOver = [](TBaseDataTree*, QObject*, TDTShiftState, TDTDragState, QPoint, TDropMode,
                                     Qt::DropAction&, bool& accept) { accept = true; };
                tree.OnDragDrop = [&](TBaseDataTree* target, QObject* source, const QMimeData* data, const QStringList&,
                                      TDTShiftState, QPoint, Qt::DropAction& effect, TDropMode mode) {
                    const TDTNodeAttachMode attach = mode == dmAbove ? amInsertBefore
                                                     : mode == dmBelow ? amInsertAfter : amAddChildLast;
                    auto* from = qobject_cast<TBaseDataTree*>(source);
                    std::printf("drop on %s mode %d\n", qPrintable(names.value(target->DropTargetNode())), int(mode));
                    target->ProcessOLEData(from, data, target->DropTargetNode(), attach,
                                           effect == Qt::MoveAction && from == target);
                };
            } else if (op[0] == "static") {
                tree.SetStringOptions(tree.StringOptions() + TDTStringOptions{toShowStaticText});
            } else if (op[0] == "size" && op.size() == 3) {
                tree.resize(op[1].toInt(), op[2].toInt());
            } else if (op[0] == "tooltip" && op.size() == 2) {
                if (!tree.isVisible())
                    tree.show();
                QCoreApplication::processEvents();
                tree.SetHintMode(hmTooltip);
                const QRect label = tree.GetDisplayRect(node(1), NoColumn, true, true);
                const bool shown = tree.ShowHintAt(label.topLeft() + QPoint(4, label.height() / 2));
                QCoreApplication::processEvents();
                std::printf("tooltip %s\n", shown ? "shown" : "none");
            } else if (op[0] == "columns" && op.size() == 2) {
                TDTHeader& header = tree.Header();
                for (int c = 0; c < op[1].toInt(); ++c) {
                    TDataTreeColumn& column = header.Columns().AddColumn();
                    column.SetWidth(100);
                    column.SetText("Column " + QString::number(c));
                }
                header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible, hoHotTrack});
                tree.resize(460, 260);
            } else if (op[0] == "sort" && op.size() == 2) {
                tree.Header().SetSortColumn(op[1].toInt());
            } else if (op[0] == "header") {
                if (!tree.isVisible())
                    tree.show();
                QCoreApplication::processEvents();
                TDTHeader& header = tree.Header();
                const QPoint at = header.Widget()->mapToGlobal(QPoint(0, 0));
                QTextStream dump(stdout);
                dump << "header x=" << at.x() << " y=" << at.y() << " height=" << header.Height()
                     << " shown=" << (header.Widget()->isVisible() ? 1 : 0) << " sort=" << header.SortColumn() << "\n";
                const auto& order = header.Columns().PositionArray();
                for (size_t p = 0; p < order.size(); ++p) {
                    const TDataTreeColumn& column = header.Columns()[order[p]];
                    dump << "column " << column.Index() << " position=" << p << " left=" << column.GetLeft()
                         << " width=" << column.Width() << " text=" << column.Text() << "\n";
                }
                const QScrollBar* bar = tree.verticalScrollBar();
                dump << "vbar x=" << bar->mapToGlobal(QPoint(0, 0)).x() << " y=" << bar->mapToGlobal(QPoint(0, 0)).y()
                     << " width=" << bar->width() << " height=" << bar->height() << " shown=" << (bar->isVisible() ? 1 : 0)
                     << "\n";
                dump.flush();
                fflush(stdout);
            } else if (op[0] == "shot" && op.size() == 2) {
                if (!tree.isVisible())
                    tree.show();
                QCoreApplication::processEvents();
                const QPoint at = tree.mapToGlobal(QPoint(0, 0));
                QScreen* screen = tree.screen();
                if (!screen || !screen->grabWindow(0, at.x(), at.y(), tree.width(), tree.height()).save(op[1]))
                    std::fprintf(stderr, "treeprobe: cannot write %s\n", qPrintable(op[1]));
            } else if (op[0] == "wait" && op.size() == 2) {
                // Serves the clipboard to other programs meanwhile.
                QElapsedTimer waited;
                waited.start();
                while (waited.elapsed() < op[1].toInt())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            } else if (op[0] == "until" && op.size() == 2) {
                QElapsedTimer waited;
                waited.start();
                while (!QFile::exists(op[1]) && waited.elapsed() < 60000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            } else {
                std::fprintf(stderr, "treeprobe: unknown operation %s\n", qPrintable(args[i]));
                return 2;
            }
        } catch (const EDataTreeError& e) {
            std::printf("error %d: %s\n", e.helpContext(), qPrintable(e.message()));
        }
    }

    QTextStream out(stdout);
    out << "visible=" << tree.VisibleCount() << " range=" << tree.RangeY() << " total=" << tree.TotalCount()
        << " focused=" << names.value(tree.FocusedNode()) << "\n";
    for (PDataNode run = tree.RootNode()->FirstChild; run;) {
        out << QString(int(tree.GetNodeLevel(run)) * 2, ' ') << names.value(run) << " level=" << tree.GetNodeLevel(run)
            << " index=" << run->Index << " count=" << run->TotalCount << " height=" << run->TotalHeight
            << " states=" << statesText(run) << (run == tree.FocusedNode() ? " focused" : "");
        if (run->CheckType != ctNone)
            out << " check=" << int(run->CheckState);
        out << "\n";
        if (run->FirstChild) {
            run = run->FirstChild;
            continue;
        }
        while (run && !run->NextSibling) {
            run = run->Parent;
            if (run == tree.RootNode())
                run = nullptr;
        }
        if (run)
            run = run->NextSibling;
    }
    return 0;
}
