/*
 * Tests the window options and menu that BuildWindowOptions makes. The fixture binds the App,
 * builds the options and runs on_startup against a RecordingContext, so the menu's actions have a
 * context to act on. Tests click items by label and check the events, scripts and quits the
 * context recorded. A separate test builds the options without start-up and shows that clicks made
 * before it are dropped.
 */
#include "app/window_options.h"

#include <gtest/gtest.h>

#include "support/fake_context.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::app {
namespace {

using testing::RecordingContext;

// The options as the entry point builds them, with start-up run against a recording context
// so the menu's actions have the App's context to act on.
class WindowOptionsTest : public ::testing::Test {
 protected:
  // Follows the order the entry point uses: bind, build the options, then start up. on_startup is
  // what gives the menu actions their context.
  void SetUp() override {
    app_.Bind(bridge_);
    options_ = BuildWindowOptions(app_, bridge_);
    options_.on_startup(ctx_);
  }

  // Finds an item by label in one submenu, and at() throws on a bad submenu index. A missing label
  // records a failure and returns a static default item with no on_click, so Click then stops on
  // its assertion.
  const shell::MenuItem& Item(size_t submenu, std::string_view label) {
    for (const auto& item : options_.menu.at(submenu).items) {
      if (item.label == label) return item;
    }
    ADD_FAILURE() << "no menu item " << label;
    static const shell::MenuItem kNone;
    return kNone;
  }

  // ASSERT_TRUE in this void helper returns only from Click, and the calling test keeps running.
  void Click(size_t submenu, std::string_view label) {
    const auto& item = Item(submenu, label);
    ASSERT_TRUE(item.on_click) << label;
    item.on_click();
  }

  // Declared before app_, so these are built before the App and destroyed after it.
  testing::TempHome home_;
  testing::LogCapture log_;
  App app_;
  shell::Bridge bridge_;
  RecordingContext ctx_;
  shell::Options options_;
};

TEST_F(WindowOptionsTest, WindowOptions) {
  EXPECT_EQ(options_.title, "Veltrano");
  EXPECT_EQ(options_.width, 1024);
  EXPECT_EQ(options_.height, 768);
  EXPECT_EQ(options_.background.red, 27);
  EXPECT_EQ(options_.background.green, 38);
  EXPECT_EQ(options_.background.blue, 54);
  EXPECT_EQ(options_.background.alpha, 255);
  EXPECT_EQ(options_.bridge, &bridge_);
  EXPECT_TRUE(options_.mac_title_bar.appears_transparent);
  EXPECT_TRUE(options_.mac_title_bar.hide_title);
  EXPECT_FALSE(options_.mac_title_bar.hide_title_bar);
  EXPECT_TRUE(options_.mac_title_bar.full_size_content);
  EXPECT_TRUE(options_.mac_title_bar.use_toolbar);
  EXPECT_TRUE(options_.mac_title_bar.hide_toolbar_separator);
}

TEST_F(WindowOptionsTest, MenuLayoutAndShortcuts) {
  // Three submenus, in this order: the app menu, File, Edit.
  ASSERT_EQ(options_.menu.size(), 3u);

  const auto& first = options_.menu[0];
  EXPECT_EQ(first.label, "Veltrano");
  ASSERT_EQ(first.items.size(), 3u);
  EXPECT_EQ(first.items[0].label, "Settings");
  EXPECT_TRUE(first.items[1].is_separator());
  EXPECT_EQ(first.items[2].label, "Quit");
  // No item in the app menu has a shortcut.
  for (const auto& item : first.items) {
    EXPECT_TRUE(item.accelerator.key.empty()) << item.label;
    EXPECT_TRUE(item.accelerator.modifiers.empty()) << item.label;
  }

  struct Expected {
    const char* label;  // "" for the separator
    const char* key;
    std::vector<std::string> modifiers;
  };
  const auto& file = options_.menu[1];
  EXPECT_EQ(file.label, "File");
  ASSERT_EQ(file.items.size(), 1u);
  EXPECT_EQ(file.items[0].label, "New Query");
  EXPECT_EQ(file.items[0].accelerator.key, "t");
  EXPECT_EQ(file.items[0].accelerator.modifiers, std::vector<std::string>{"cmdorctrl"});

  // The separator is expected with an empty label, key and modifiers.
  const std::vector<Expected> edit = {
      {"Undo", "z", {"cmdorctrl"}},       {"Redo", "z", {"cmdorctrl", "shift"}}, {"", "", {}},
      {"Cut", "x", {"cmdorctrl"}},        {"Copy", "c", {"cmdorctrl"}},          {"Paste", "v", {"cmdorctrl"}},
      {"Select All", "a", {"cmdorctrl"}},
  };
  const auto& second = options_.menu[2];
  EXPECT_EQ(second.label, "Edit");
  ASSERT_EQ(second.items.size(), edit.size());
  for (size_t i = 0; i < edit.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(second.items[i].label, edit[i].label);
    EXPECT_EQ(second.items[i].accelerator.key, edit[i].key);
    EXPECT_EQ(second.items[i].accelerator.modifiers, edit[i].modifiers);
  }
}

// Items the page acts on send it one event each, with null data, and do nothing else.
TEST_F(WindowOptionsTest, PageItemsEmitOneEventWithNullData) {
  struct Case {
    size_t submenu;
    const char* label;
    const char* event;
  };
  // Both items are clicked on the same context, so each one is checked against the event count
  // taken just before its click.
  for (const Case& c : {Case{0, "Settings", "open-settings"}, Case{1, "New Query", "new-query"}}) {
    SCOPED_TRACE(c.label);
    // Any events that start-up recorded are excluded from the count.
    const size_t before = ctx_.events().size();
    Click(c.submenu, c.label);
    auto events = ctx_.events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().name, c.event);
    EXPECT_EQ(events.back().data, "null");
  }
  // Across both clicks, no script ran and the shell was not asked to quit.
  EXPECT_TRUE(ctx_.scripts().empty());
  EXPECT_EQ(ctx_.quits(), 0);
}

TEST_F(WindowOptionsTest, QuitAsksTheShellToQuit) {
  Click(0, "Quit");
  EXPECT_EQ(ctx_.quits(), 1);
  // Quit only asks the shell to quit and sends the page no event.
  EXPECT_TRUE(ctx_.events().empty());
}

TEST_F(WindowOptionsTest, EditItemsRunTheirScripts) {
  const std::pair<const char*, const char*> cases[] = {
      {"Undo", "document.execCommand('undo')"}, {"Redo", "document.execCommand('redo')"},
      {"Cut", "document.execCommand('cut')"},   {"Copy", "document.execCommand('copy')"},
      {"Select All", "document.execCommand('selectAll')"},
  };
  // Each click should leave its own script last.
  for (const auto& [label, script] : cases) {
    Click(2, label);
    auto scripts = ctx_.scripts();
    ASSERT_FALSE(scripts.empty()) << label;
    EXPECT_EQ(scripts.back(), script) << label;
  }
  // The script count equals the number of clicks, so each click ran exactly one script.
  EXPECT_EQ(ctx_.scripts().size(), std::size(cases));
}

TEST_F(WindowOptionsTest, PasteWithNothingToPasteRunsNothing) {
  // Paste returns early both on an empty clipboard and on a failed read, so neither click runs a
  // script.
  ctx_.SetClipboard("");
  Click(2, "Paste");
  ctx_.SetClipboard("ignored", testing::ClipboardRead::kFails);
  Click(2, "Paste");
  EXPECT_TRUE(ctx_.scripts().empty());
}

// The clipboard text is written as a double-quoted JSON string literal. Quotes, backslashes and
// control characters are escaped. A single quote cannot end the literal, and non-ASCII text passes
// through as its UTF-8 bytes.
TEST_F(WindowOptionsTest, PasteInsertsTheTextAsAJsonStringLiteral) {
  struct Case {
    std::string text;
    std::string script;
  };
  const Case cases[] = {
      {"plain", R"(document.execCommand('insertText', false, "plain"))"},
      {"say \"hi\" to C:\\temp\\new\nsecond line\r\n\ttab",
       R"(document.execCommand('insertText', false, "say \"hi\" to C:\\temp\\new\nsecond line\r\n\ttab"))"},
      {"it's ');alert(1);//", R"(document.execCommand('insertText', false, "it's ');alert(1);//"))"},
      {"</script> é ✓", R"(document.execCommand('insertText', false, "</script> é ✓"))"},
  };
  for (const Case& c : cases) {
    ctx_.SetClipboard(c.text);
    Click(2, "Paste");
    auto scripts = ctx_.scripts();
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back(), c.script);
  }
}

// The "platform" value comes from the recording context that start-up ran against.
TEST_F(WindowOptionsTest, HooksRunTheAppsLifecycle) {
  // Start-up ran in SetUp against ctx_: the App reports the shell's platform.
  EXPECT_EQ(app_.GetAppInfo().at("platform"), "linux");
  // Shut-down runs App::Shutdown, and LogCapture records its log line.
  options_.on_shutdown(ctx_);
  EXPECT_TRUE(log_.Contains("[App] shutdown: done"));
}

// Before start-up has handed the App its context, the menu has no window to act on: a click
// then is dropped, not kept and replayed on the window once it exists.
TEST(WindowOptionsBeforeStartupTest, ActionsDoNothing) {
  testing::TempHome home;
  App app;
  shell::Bridge bridge;
  shell::Options options = BuildWindowOptions(app, bridge);
  RecordingContext ctx;
  ctx.SetClipboard("would be pasted");
  // Counts the clicks, so the test fails if no item had an action. Separators have no on_click.
  size_t clicked = 0;
  for (const auto& submenu : options.menu) {
    for (const auto& item : submenu.items) {
      if (!item.on_click) continue;
      item.on_click();
      ++clicked;
    }
  }
  ASSERT_GT(clicked, 0u);

  // Start-up runs after the clicks; if clicks were kept, they would show up in ctx now.
  options.on_startup(ctx);
  EXPECT_TRUE(ctx.scripts().empty());
  EXPECT_TRUE(ctx.events().empty());
  EXPECT_EQ(ctx.quits(), 0);

  // The same context records what an action does once start-up has run.
  for (const auto& item : options.menu.at(2).items) {
    // Only Copy is clicked, so exactly its one script is expected.
    if (item.label == "Copy") item.on_click();
  }
  EXPECT_EQ(ctx.scripts(), std::vector<std::string>{"document.execCommand('copy')"});
  options.on_shutdown(ctx);
}

}  // namespace
}  // namespace veltrano::app
