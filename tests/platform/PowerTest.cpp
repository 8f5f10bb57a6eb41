// Power actions against a mock logind on a private bus started by the test,
// so nothing here can reach the machine's own system bus.
#include "core/services/SettingsUnit.h"
#include "core/services/VXPower.h"
#include "platform/Power.h"
#include "support/MockBus.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using qm::power::PowerAction;
using qmtest::MockBus;

namespace {

// Runs the power functions against a logind mock and checks both what they return and which calls
// reach the bus. The fixture starts a private bus for each test, startLogind puts a mock with
// chosen answers on it, and the test then reads the bus's call log. Tests that need several sets
// of answers start a further bus for each set. The session to end is taken from XDG_SESSION_ID,
// which is process-wide, so tests that set it clear it again.
bool startLogind(MockBus& bus, const QString& parameters)
{
    return bus.startMock({"--system", "--template", "logind", "-p", parameters}, "org.freedesktop.login1");
}

class Power : public ::testing::Test {
protected:
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies may use
    // m_bus without checking it.
    void SetUp() override
    {
        if (!MockBus::available())
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing (scripts/setup installs them)";
        m_bus = std::make_unique<MockBus>();
        ASSERT_TRUE(m_bus->ready());
    }
    std::unique_ptr<MockBus> m_bus;
};

} // namespace

TEST_F(Power, AllowedOnlyWhenLogindAnswersYes)
{
    struct Case { const char* answer; bool allowed; };
    const Case cases[] = {{"yes", true}, {"no", false}, {"challenge", false}, {"na", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        MockBus bus;   // a fresh mock per answer
        ASSERT_TRUE(bus.ready());
        // arg() replaces every %1 at once, so one answer such as "no" is given for all three
        // actions.
        ASSERT_TRUE(startLogind(bus, QString(R"({"CanPowerOff": "%1", "CanSuspend": "%1", "CanHibernate": "%1"})")
                                         .arg(QLatin1String(c.answer))));
        EXPECT_EQ(qm::power::isAllowed(PowerAction::PowerOff), c.allowed);
        EXPECT_EQ(qm::power::isAllowed(PowerAction::Suspend), c.allowed);
        EXPECT_EQ(qm::power::isAllowed(PowerAction::Hibernate), c.allowed);
        // Asking sends no action.
        const QByteArray log = bus.callLog();
        EXPECT_TRUE(log.contains("CanPowerOff")) << log.constData();
        // The spaces matter: "CanPowerOff" contains "PowerOff" but not " PowerOff ", so the
        // question is not mistaken for the action.
        EXPECT_FALSE(log.contains(" PowerOff ")) << log.constData();
        EXPECT_FALSE(log.contains(" Suspend ")) << log.constData();
    }
}

TEST_F(Power, AnswersAreReadPerAction)
{
    ASSERT_TRUE(startLogind(*m_bus, R"({"CanPowerOff": "yes", "CanSuspend": "no", "CanHibernate": "challenge"})"));
    EXPECT_TRUE(qm::power::isAllowed(PowerAction::PowerOff));
    EXPECT_FALSE(qm::power::isAllowed(PowerAction::Suspend));
    EXPECT_FALSE(qm::power::isAllowed(PowerAction::Hibernate));
    // Logging off has no Can... answer among the parameters; it stays allowed while two of the
    // other actions are refused.
    EXPECT_TRUE(qm::power::isAllowed(PowerAction::LogOff));
}

TEST_F(Power, NothingIsAllowedWithoutLogind)
{
    // A bus with no logind on it, then no bus at all.
    for (PowerAction a : {PowerAction::LogOff, PowerAction::Suspend, PowerAction::Hibernate, PowerAction::PowerOff}) {
        // The fixture has started the bus, but startLogind was not called, so nobody owns the
        // logind name.
        EXPECT_FALSE(qm::power::isAllowed(a));
        EXPECT_FALSE(qm::power::request(a));
    }
    // With a socket path that does not exist, connecting fails, which is a different failure from
    // a missing service on a working bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qm-no-bus");
    EXPECT_FALSE(qm::power::isAllowed(PowerAction::PowerOff));
    EXPECT_FALSE(qm::power::request(PowerAction::PowerOff));
}

TEST_F(Power, RequestsReachLogindNonInteractively)
{
    ASSERT_TRUE(startLogind(*m_bus, "{}"));
    qputenv("XDG_SESSION_ID", "c42");
    // The logged text is the method name followed by its arguments. False is logind's
    // "interactive" argument: no password prompt may be raised. The four texts differ, so an entry
    // from an earlier round cannot satisfy a later one.
    struct Case { PowerAction action; const char* logged; };
    const Case cases[] = {
        {PowerAction::PowerOff, "PowerOff False"},
        {PowerAction::Suspend, "Suspend False"},
        {PowerAction::Hibernate, "Hibernate False"},
        {PowerAction::LogOff, "TerminateSession \"c42\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_TRUE(qm::power::request(c.action));
        const QByteArray log = m_bus->callLog();
        EXPECT_TRUE(log.contains(c.logged)) << log.constData();
    }
    // The only ASSERT stands before the variable is set, so this line is reached even after a
    // failed check.
    qunsetenv("XDG_SESSION_ID");
}

TEST_F(Power, AfterScanActionsGoThroughLogind)
{
    ASSERT_TRUE(startLogind(*m_bus, R"({"CanPowerOff": "yes", "CanSuspend": "yes", "CanHibernate": "no"})"));
    qputenv("XDG_SESSION_ID", "c7");
    TSettings settings;
    struct Check { uint8_t action; bool ok; };
    for (const Check& c : {Check{asSaveAndLogOff, true}, Check{asSaveAndStandBy, true},
                           Check{asSaveAndHibernate, false}, Check{asSaveAndShutdown, true}}) {
        settings.AfterScan = c.action;
        EXPECT_EQ(settings.CheckAfterScanAction(true), c.ok) << int(c.action);
    }

    // The first argument of SetSuspendState chooses hibernation (true) or suspend (false).
    // Hibernate is expected on the bus although CanHibernate answers "no" here: sending a request
    // does not depend on the answer that CheckAfterScanAction goes by.
    struct Request { std::function<bool()> run; const char* logged; };
    const Request requests[] = {
        {[] { return ExitWindowsWithPrivilege(kExitLogOff); }, "TerminateSession \"c7\""},
        {[] { return ExitWindowsWithPrivilege(kExitPowerOff); }, "PowerOff False"},
        {[] { return SetSuspendState(false, false, false); }, "Suspend False"},
        {[] { return SetSuspendState(true, false, false); }, "Hibernate False"},
    };
    for (const Request& r : requests) {
        EXPECT_TRUE(r.run()) << r.logged;
        EXPECT_TRUE(m_bus->callLog().contains(r.logged)) << r.logged;
    }
    EXPECT_FALSE(ExitWindowsWithPrivilege(2));   // no other exit kind is sent
    qunsetenv("XDG_SESSION_ID");
}

TEST_F(Power, LoggingOffAfterAScanNeedsASessionNotTheRightToPowerOff)
{
    struct Case { const char* parameters; bool logOff; bool shutdown; };
    const Case cases[] = {
        // Others logged in or a remote session: power-off wants a password.
        {R"({"CanPowerOff": "challenge"})", true, false},
        {R"({"CanPowerOff": "no"})", true, false},
        {R"({"CanPowerOff": "yes"})", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        // The mock takes its answers when it starts, so each case needs its own bus.
        MockBus bus;
        ASSERT_TRUE(bus.ready());
        ASSERT_TRUE(startLogind(bus, c.parameters));
        TSettings settings;
        settings.AfterScan = asSaveAndLogOff;
        EXPECT_EQ(settings.CheckAfterScanAction(true), c.logOff);
        settings.AfterScan = asSaveAndShutdown;
        EXPECT_EQ(settings.CheckAfterScanAction(true), c.shutdown);
    }
    // No session to end: logging off is refused too.
    qputenv("XDG_SESSION_ID", "no-such-session");
    // Power-off is answered with "yes" here, so a refusal can come only from the unknown session.
    MockBus bus;
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(startLogind(bus, R"({"CanPowerOff": "yes"})"));
    TSettings settings;
    settings.AfterScan = asSaveAndLogOff;
    EXPECT_FALSE(settings.CheckAfterScanAction(true));
    qunsetenv("XDG_SESSION_ID");
}
