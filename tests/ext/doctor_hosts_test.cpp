// The doctor's file-manager links, each fault simulated with a fake file
// manager of the table: none installed, the module missing, unreadable,
// built for another API, not loadable, without its entry points, disabled
// (Nemo's setting), and a running instance without the module or with an
// older copy of it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Doctor.h"
#include "HostCheck.h"
#include "Processes.h"
#include "Subprocess.h"
#include "ext_support.h"
#include "test_env.h"

namespace {

using exttest::findingOf;
using lktest::TempDir;

HostCheckContext context(bool missingFails = true) {
    HostCheckContext c;
    c.self = LK_EXT_TOOL;
    c.uid = geteuid();
    c.probeTimeout = std::chrono::milliseconds(20000);
    c.missingModuleFails = missingFails;
    return c;
}

std::string modulePath(const HostEntry& host) {
    return host.modules[0].dir + "/" + host.modules[0].file;
}

TEST(DoctorHostsTest, NoSupportedFileManagerIsAFailure) {
    TempDir dir;
    HostEntry absent = exttest::fakeHost(dir, "fm");
    absent.program = dir / "bin/not-there";
    DoctorOptions options;
    options.hosts = {absent};
    options.self = LK_EXT_TOOL;
    options.uid = geteuid();
    options.socketPath = dir / "no.sock";
    options.logPath = dir / "shellExt.log";
    options.clientWindow = std::chrono::milliseconds(100);
    const Findings findings = runDoctor(options);
    EXPECT_EQ(findingOf(findings, "fm").verdict, Verdict::Info);
    EXPECT_EQ(findingOf(findings, "file-managers").verdict, Verdict::Fail);
    EXPECT_FALSE(findings.allHold());
}

TEST(DoctorHostsTest, AMissingModuleFailsUnlessAnotherFileManagerHasOne) {
    TempDir dir;
    const HostEntry host = exttest::fakeHost(dir, "fm");
    for (const bool fails : {true, false}) {
        Findings findings;
        const HostOutcome outcome = checkHost(host, context(fails), &findings);
        EXPECT_TRUE(outcome.installed);
        EXPECT_FALSE(outcome.moduleUsable);
        const Finding module = findingOf(findings, "fm.module");
        EXPECT_EQ(module.verdict, fails ? Verdict::Fail : Verdict::Warn);
        EXPECT_NE(module.text.find("is missing"), std::string::npos) << module.text;
        EXPECT_NE(module.fix.find("apt-get install larkspire-fm"), std::string::npos) << module.fix;
        EXPECT_EQ(findings.find("fm.load"), nullptr);
    }
}

TEST(DoctorHostsTest, EachWayAModuleCannotBeUsedHasItsVerdict) {
    const std::string module = lktest::readFile(LK_NAUTILUS_MODULE);
    const struct {
        const char* name;
        std::string content;  // the module file's content
        const char* link;     // the link that fails
        const char* text;     // in its text
    } cases[] = {
        {"not an ELF file", "#!/bin/sh\n", "fm.api", "cannot be read as a module: not an ELF file"},
        {"cut short", module.substr(0, 2000), "fm.api", "truncated"},
        {"built for an older API", lktest::readFile(LK_FAKE_OLD_API), "fm.api",
         "built for libnautilus-extension.so.1, Fakefm here uses libnautilus-extension.so.4"},
        {"needs a missing library", lktest::readFile(LK_FAKE_NEEDS_GONE), "fm.load",
         "does not load: liblkfake_gone.so: cannot open shared object file"},
        {"no entry points", lktest::readFile(LK_FAKE_NO_ENTRIES), "fm.load",
         "lacks its entry points nautilus_module_initialize, nautilus_module_list_types, "
         "nautilus_module_shutdown"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const HostEntry host = exttest::fakeHost(dir, "fm");
        lktest::writeFile(modulePath(host), c.content);
        Findings findings;
        const HostOutcome outcome = checkHost(host, context(), &findings);
        EXPECT_FALSE(outcome.moduleUsable) << c.name;
        EXPECT_EQ(findingOf(findings, "fm.module").verdict, Verdict::Ok) << c.name;
        const Finding failed = findingOf(findings, c.link);
        EXPECT_EQ(failed.verdict, Verdict::Fail) << c.name;
        EXPECT_NE(failed.text.find(c.text), std::string::npos) << c.name << ": " << failed.text;
        EXPECT_FALSE(failed.fix.empty()) << c.name;
        EXPECT_FALSE(findings.allHold()) << c.name;
    }
}

TEST(DoctorHostsTest, TheBuiltModuleIsInstalledBuiltForItsApiAndLoads) {
    TempDir dir;
    const HostEntry host = exttest::fakeHost(dir, "fm");
    ASSERT_TRUE(exttest::copyFile(LK_NAUTILUS_MODULE, modulePath(host)));
    Findings findings;
    const HostOutcome outcome = checkHost(host, context(), &findings);
    EXPECT_TRUE(outcome.moduleUsable);
    for (const char* link : {"fm", "fm.module", "fm.api", "fm.load"}) {
        EXPECT_EQ(findingOf(findings, link).verdict, Verdict::Ok) << link;
    }
    EXPECT_EQ(findingOf(findings, "fm.running").verdict, Verdict::Info);
    EXPECT_TRUE(findings.allHold());

    // A module may link any one of several extension libraries.
    HostEntry several = host;
    several.modules[0].apiLibraries = {"libKF5KIOCore.so.5", "libnautilus-extension.so.4"};
    Findings either;
    EXPECT_TRUE(checkHost(several, context(), &either).moduleUsable);
    EXPECT_EQ(findingOf(either, "fm.api").text,
              "Fakefm: liblarkspire-fm.so built for its extension API (links "
              "libnautilus-extension.so.4)");
}

TEST(DoctorHostsTest, ARunningInstanceWithoutTheModuleIsToBeRestarted) {
    TempDir dir;
    const HostEntry host = exttest::fakeHost(dir, "fm");
    ASSERT_TRUE(exttest::copyFile(LK_NAUTILUS_MODULE, modulePath(host)));
    exttest::Instance without(host.program, "");
    ASSERT_TRUE(without.ready());
    Findings findings;
    checkHost(host, context(), &findings);
    const Finding running = findingOf(findings, "fm.running");
    EXPECT_EQ(running.verdict, Verdict::Fail) << running.text;
    EXPECT_NE(running.text.find("without"), std::string::npos) << running.text;
    EXPECT_EQ(running.fix.rfind("restart it: fm -q; fm &", 0), 0u) << running.fix;
}

TEST(DoctorHostsTest, ARunningInstanceWithTheModuleHoldsUntilTheModuleIsReplaced) {
    TempDir dir;
    const HostEntry host = exttest::fakeHost(dir, "fm");
    ASSERT_TRUE(exttest::copyFile(LK_NAUTILUS_MODULE, modulePath(host)));
    exttest::Instance with(host.program, modulePath(host));
    ASSERT_TRUE(with.ready());
    {
        Findings findings;
        checkHost(host, context(), &findings);
        const Finding running = findingOf(findings, "fm.running");
        EXPECT_EQ(running.verdict, Verdict::Ok) << running.text;
        EXPECT_NE(running.text.find("has liblarkspire-fm.so loaded"), std::string::npos)
            << running.text;
    }
    // Installed again (a package upgrade): the instance keeps the old copy.
    ASSERT_TRUE(exttest::copyFile(LK_NAUTILUS_MODULE, modulePath(host)));
    Findings findings;
    checkHost(host, context(), &findings);
    const Finding running = findingOf(findings, "fm.running");
    EXPECT_EQ(running.verdict, Verdict::Warn) << running.text;
    EXPECT_NE(running.text.find("older copy"), std::string::npos) << running.text;
    EXPECT_EQ(running.fix, "restart it: fm -q; fm &");
}

// Nemo's setting, read through GSettings as Nemo reads it, from a keyfile
// backend and a schema of the test's own (the process reads both once, so
// each case runs in a child).
TEST(DoctorHostsTest, AModuleDisabledInNemosSettingsIsAFailureWithTheCommandThatEnablesIt) {
#ifndef LK_NEMO_MODULE
    GTEST_SKIP() << "the Nemo module is not built";
#else
    TempDir dir;
    mkdir((dir / "schemas").c_str(), 0755);
    lktest::writeFile(dir / "schemas/org.nemo.plugins.gschema.xml",
                      "<schemalist><schema id='org.nemo.plugins' path='/org/nemo/plugins/'>"
                      "<key name='disabled-extensions' type='as'><default>[]</default></key>"
                      "</schema></schemalist>");
    const ChildResult compiled =
        runChild({"glib-compile-schemas", dir / "schemas"}, std::chrono::milliseconds(20000));
    ASSERT_EQ(compiled.exitCode, 0) << compiled.output << compiled.error;
    HostEntry host = exttest::fakeHost(dir, "nemo");
    host.name = "Nemo";
    host.modules[0].apiLibraries = {"libnemo-extension.so.1"};
    host.modules[0].entryPoints = {"nemo_module_initialize", "nemo_module_list_types",
                                   "nemo_module_shutdown"};
    host.disabled.store = DisabledSetting::Store::GSettings;
    host.disabled.schema = "org.nemo.plugins";
    host.disabled.key = "disabled-extensions";
    host.disabled.entry = "LKExtension";
    host.disabled.where = "Edit > Plugins";
    ASSERT_TRUE(exttest::copyFile(LK_NEMO_MODULE, modulePath(host)));
    mkdir((dir / "config").c_str(), 0755);
    mkdir((dir / "config/glib-2.0").c_str(), 0755);
    mkdir((dir / "config/glib-2.0/settings").c_str(), 0755);

    auto verdictWith = [&](const std::string& keyfile) {
        lktest::writeFile(dir / "config/glib-2.0/settings/keyfile", keyfile);
        return lktest::runInChild({{"GSETTINGS_BACKEND", "keyfile"},
                                   {"GSETTINGS_SCHEMA_DIR", dir / "schemas"},
                                   {"XDG_CONFIG_HOME", dir / "config"}},
                                  [&] {
                                      Findings findings;
                                      checkHost(host, context(), &findings);
                                      const Finding* enabled = findings.find("nemo.enabled");
                                      if (enabled == nullptr) return std::string("no finding");
                                      return std::string(verdictName(enabled->verdict)) + "|" +
                                             enabled->text + "|" + enabled->fix;
                                  });
    };
    EXPECT_EQ(verdictWith(""), "ok|Nemo: the module is not disabled|");
    EXPECT_EQ(verdictWith("[org/nemo/plugins]\ndisabled-extensions=['Other', 'LKExtension']\n"),
              "fail|Nemo: the module is disabled (LKExtension in org.nemo.plugins "
              "disabled-extensions)|enable it in Nemo's Edit > Plugins, or: gsettings set "
              "org.nemo.plugins disabled-extensions \"['Other']\"; then nemo -q; nemo &");
#endif
}

// Dolphin keeps a context-menu plugin switched off as "<id>=false" in the
// [Show] group of kservicemenurc, a KDE configuration file.
TEST(DoctorHostsTest, AMenuSwitchedOffInAKdeConfigurationFileIsAFailure) {
    TempDir dir;
    HostEntry host = exttest::fakeHost(dir, "fm");
    host.disabled.store = DisabledSetting::Store::KConfig;
    host.disabled.file = "kservicemenurc";
    host.disabled.group = "Show";
    host.disabled.entry = "larkspire-fm-actions";
    host.disabled.where = "Settings > Context Menu";
    ASSERT_TRUE(exttest::copyFile(LK_NAUTILUS_MODULE, modulePath(host)));
    mkdir((dir / "config").c_str(), 0755);
    const struct {
        const char* file;
        const char* verdict;
    } cases[] = {
        {"", "ok"},
        {"[Show]\nother=false\nlarkspire-fm-actions=true\n", "ok"},
        {"[Other]\nlarkspire-fm-actions=false\n", "ok"},
        {"[General]\nx=1\n[Show]\r\nlarkspire-fm-actions = false\r\n", "fail"},
    };
    for (const auto& c : cases) {
        lktest::writeFile(dir / "config/kservicemenurc", c.file);
        const std::string verdict = lktest::runInChild({{"XDG_CONFIG_HOME", dir / "config"}}, [&] {
            Findings findings;
            checkHost(host, context(), &findings);
            const Finding* enabled = findings.find("fm.enabled");
            return std::string(enabled ? verdictName(enabled->verdict) : "none");
        });
        EXPECT_EQ(verdict, c.verdict) << c.file;
    }
}

// Dolphin's menu plugin is loaded with the first menu: a running instance
// without it is no fault, one without the plugin loaded at start is.
TEST(DoctorHostsTest, AModuleLoadedWhenFirstNeededMayBeMissingFromAnInstance) {
    TempDir dir;
    HostEntry host = exttest::fakeHost(dir, "fm");
    host.modules[0].name = "view";
    HostModule menu = host.modules[0];
    menu.file = "liblarkspire-fm-menu.so";
    menu.name = "menu";
    menu.loadedAtStart = false;
    host.modules.push_back(menu);
    ASSERT_TRUE(exttest::copyFile(LK_NAUTILUS_MODULE, modulePath(host)));
    ASSERT_TRUE(exttest::copyFile(LK_NAUTILUS_MODULE, host.modules[0].dir + "/" + menu.file));
    exttest::Instance instance(host.program, modulePath(host));
    ASSERT_TRUE(instance.ready());
    Findings findings;
    checkHost(host, context(), &findings);
    for (const char* link : {"fm.view.module", "fm.view.api", "fm.view.load", "fm.menu.module",
                             "fm.menu.api", "fm.menu.load", "fm.view.running"}) {
        EXPECT_EQ(findingOf(findings, link).verdict, Verdict::Ok) << link;
    }
    const Finding menuRunning = findingOf(findings, "fm.menu.running");
    EXPECT_EQ(menuRunning.verdict, Verdict::Info) << menuRunning.text;
    EXPECT_NE(menuRunning.text.find("when it first needs it"), std::string::npos);
    EXPECT_TRUE(findings.allHold());
}

}  // namespace
