// The front panel by keys: the pages, the chart's freeze and traces, the
// copy of the information text and the measurement hand-over have menu
// items with short-cuts; the output toggle's Alt+U and the set-point scroll
// bars work from the keyboard as the mouse would.
#include "frontpanel/focusmark.h"
#include "frontpanel/tpsufrontpf.h"
#include "ui_tpsufrontpf.h"

#include <QAction>
#include <QMenu>
#include <QTabBar>
#include <QTableWidget>

namespace {

QAction *addItem(QMenu *menu, const char *name, const QString &text, const QKeySequence &key = {})
{
    auto *a = new QAction(text, menu);
    a->setObjectName(QLatin1String(name));
    a->setShortcut(key);
    menu->addAction(a);
    return a;
}

} // namespace

void TPsuFrontpF::setupKeys()
{
    auto *view = new QMenu(QStringLiteral("Vie&w"), this);
    view->setObjectName(QStringLiteral("viewmn"));
    ui->menubar->insertMenu(ui->contrlm->menuAction(), view);

    // The pages shown, by number and in turn; the hidden sequence page has
    // neither.
    struct Page
    {
        QWidget *page;
        const char *name;
        const char *text;
    };
    const Page pages[] = {{ui->Tabmanual, "pagemanualmn", "&Manual page"},
                          {ui->Tabstatistic, "pagestatisticmn", "&Statistic page"},
                          {ui->infisheet, "pageinfomn", "&Info page"},
                          {ui->tabcurve, "pagecurvemn", "&U/I curve page"}};
    int number = 0;
    for (const Page &p : pages) {
        QAction *a = addItem(view, p.name, QLatin1String(p.text), QKeySequence(Qt::CTRL | (Qt::Key_1 + number++)));
        connect(a, &QAction::triggered, this, [this, page = p.page] { ui->tabInfo->setCurrentWidget(page); });
    }
    // Window-wide, so the tab widget's own Ctrl+Tab (which counts hidden
    // pages) never sees the keys.
    QAction *next = addItem(view, "pagenextmn", QStringLiteral("&Next page"), QKeySequence(Qt::CTRL | Qt::Key_Tab));
    connect(next, &QAction::triggered, this, [this] { stepPage(1); });
    QAction *previous = addItem(view, "pageprevmn", QStringLiteral("&Previous page"));
    previous->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)});
    connect(previous, &QAction::triggered, this, [this] { stepPage(-1); });
    view->addSeparator();

    m_freezemn = addItem(view, "freezemn", QStringLiteral("&Freeze chart"), QKeySequence(Qt::CTRL | Qt::Key_F));
    m_freezemn->setCheckable(true);
    connect(m_freezemn, &QAction::triggered, this, &TPsuFrontpF::Chart1Click);
    struct Trace
    {
        int trace;
        const char *name;
        const char *text;
        Qt::Key key;
    };
    const Trace traces[] = {{TraceVolt, "tracevoltmn", "&Voltage trace", Qt::Key_F5},
                            {TraceAmp, "traceampmn", "&Current trace", Qt::Key_F6},
                            {TracePow, "tracepowmn", "Po&wer trace", Qt::Key_F7},
                            {TraceRes, "traceresmn", "&Resistance trace", Qt::Key_F8}};
    for (const Trace &t : traces) {
        QAction *a = addItem(view, t.name, QLatin1String(t.text), QKeySequence(t.key));
        a->setCheckable(true);
        m_traceItems[size_t(t.trace)] = a;
        connect(a, &QAction::triggered, this, [this, trace = t.trace] { toggleTraceShown(trace); });
    }
    view->addSeparator();
    QAction *copy = addItem(view, "copyinfomn", QStringLiteral("C&opy information"),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    connect(copy, &QAction::triggered, this, &TPsuFrontpF::psuinfostDblClick);
    connect(view, &QMenu::aboutToShow, this, &TPsuFrontpF::showChartState);
    showChartState();

    // What a click on the output indicator does.
    QAction *flush = new QAction(QStringLiteral("&Write measurements to file now"), this);
    flush->setObjectName(QStringLiteral("flushmeasmn"));
    flush->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    ui->filemn->insertAction(ui->MenuItem1, flush);
    connect(flush, &QAction::triggered, this, &TPsuFrontpF::outindpanClick);

    // Alt+U switches the output from any page. The button keeps its
    // underlined letter but not a key of its own, which would make Alt+U
    // ambiguous while the Manual page is shown.
    ui->OutputMN->setShortcut(QKeySequence(Qt::ALT | Qt::Key_U));
    ui->output->setShortcut(QKeySequence());
    // Alt+A is the current set-point's.
    ui->appendva->setText(QStringLiteral("App&end"));

    // A horizontal scroll bar of Qt takes Left as "more"; here Right raises
    // the set-point as Up does. The style draws no focus on a scroll bar.
    for (QScrollBar *bar : {ui->voltsb, ui->ampssb}) {
        bar->setInvertedControls(false);
        new FocusMark(bar);
    }
    // Tab leaves a table, which would otherwise take it round its cells for
    // ever; the arrows move within it, and Tab in an open editor goes on to
    // the next cell.
    for (QTableWidget *t : {ui->vacurvesg, ui->programsgrid})
        t->setTabKeyNavigation(false);
    // Everything the chart does by the mouse is in the View menu; a focus
    // stop on it would show nothing and do nothing.
    ui->Chart1->setFocusPolicy(Qt::NoFocus);
}

void TPsuFrontpF::stepPage(int step)
{
    QTabWidget *tabs = ui->tabInfo;
    const int count = tabs->count();
    for (int i = 1; i < count; ++i) {
        const int index = ((tabs->currentIndex() + step * i) % count + count) % count;
        if (tabs->isTabVisible(index) && tabs->isTabEnabled(index)) {
            tabs->setCurrentIndex(index);
            return;
        }
    }
}

void TPsuFrontpF::manualmodeaExecute()
{
    ui->tabInfo->setCurrentWidget(ui->Tabmanual);
}
