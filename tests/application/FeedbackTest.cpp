// The feedback form: the e-mail rule, and what each reply of the service
// leaves on the screen.
#include "app/ui/feedback/FeedbackViewController.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/appkit/NamedColor.hpp"
#include "platform/foundation/Bundle.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace {

using apptest::AppTest;
namespace http = platform::http;

// Each case pairs an address with the verdict isValidEmail must give, and the address is streamed
// into the failure so a broken case names itself. A trailing space failing shows the rule covers
// the whole string, and "example.c" failing while "x.de" passes shows one letter after the last
// dot is too few.
TEST(FeedbackEmailRule, TheWholeAddressMustMatch) {
  struct Case {
    const char* address;
    bool valid;
  };
  const Case cases[] = {
      {"a.b.c@x.de", true},
      {"first.last+tag@mail.example.org", true},
      {"user@example", false},    // no dot after the at sign
      {"user@example.c", false},  // one letter after the last dot
      {"us er@example.org", false},
      {"user@example.org ", false},
      {"", false},
      {"@example.org", false},
      {"user@@example.org", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FeedbackViewController::isValidEmail(c.address), c.valid) << c.address;
  }
}

class FeedbackTest : public AppTest {
 protected:
  // Every test starts with this host in the bundle: the request URL checked below is built from
  // it, and clearing it with useBundle({}) leads to the not-configured path.
  FeedbackTest() { useBundle({{"FEEDBACK_ENDPOINT_HOST", "feedback.example.org"}}); }

  // Expectations compare against the bundle's own strings rather than literals, so they hold
  // whatever the shipped translation says.
  static std::string text(const char* key) {
    return platform::foundation::Bundle::mainBundle()->localizedString(key);
  }
  QColor color(const char* name) const { return appkit::namedColor(name).value(); }
};

TEST_F(FeedbackTest, EachReplyLeavesItsTextColourAndWindow) {
  struct Case {
    const char* name;
    // A reply is either an HTTP response or a platform::Error; the error stands for a connection
    // that never answered.
    platform::Result<http::Response> reply;
    bool success;
  };
  // Only a 200 status with a JSON body whose "code" is the number 0 counts as success. A 500 with
  // code 0, the string "0", a missing code and a non-JSON body all fail.
  const Case cases[] = {
      {"code 0", http::Response{200, {}, R"({"code": 0, "msg": "ok"})"}, true},
      {"code 1", http::Response{200, {}, R"({"code": 1})"}, false},
      {"server error with code 0", http::Response{500, {}, R"({"code": 0})"}, false},
      {"not json", http::Response{200, {}, "<html></html>"}, false},
      {"no code", http::Response{200, {}, "{}"}, false},
      {"code as text", http::Response{200, {}, R"({"code": "0"})"}, false},
      {"no connection", platform::Error("could not connect"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh form for each case, so the status and visibility left by one reply cannot leak into
    // the next.
    FeedbackViewController form;
    form.show();
    form.setEmail("someone@example.org");
    // One reply is queued per case, and the transport answers the next request with it.
    transport->enqueue(c.reply);
    form.sendLog();
    EXPECT_TRUE(form.isSending());
    EXPECT_FALSE(form.findChild<QPushButton*>("sendButton")->isEnabled());
    form.sendLog();  // a second press while the first runs sends nothing
    // ASSERT ends the case if sending never finishes, since the checks after it would otherwise
    // read a form that is still sending.
    ASSERT_TRUE(uitest::runUntil([&] { return !form.isSending(); }));
    EXPECT_TRUE(form.findChild<QPushButton*>("sendButton")->isEnabled());
    if (c.success) {
      EXPECT_EQ(form.statusText().toStdString(), text("Alert.Feedback.Email.Succeed"));
      EXPECT_EQ(form.statusColor(), color("colorGreen"));
      EXPECT_TRUE(uitest::runUntil([&] { return !form.isVisible(); }));
    } else {
      EXPECT_EQ(form.statusText().toStdString(), text("Alert.Feedback.Email.Failed"));
      EXPECT_EQ(form.statusColor(), color("colorRed"));
      // Pending events run first, so a failure that closed the form through a queued event would
      // still be caught.
      QApplication::processEvents();
      EXPECT_TRUE(form.isVisible()) << "a failure keeps the form open";
      EXPECT_EQ(form.email().toStdString(), "someone@example.org");
    }
  }
  const auto requests = transport->requests();
  // Seven cases must give exactly seven requests: one each, and none from the repeated presses.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].url, "https://feedback.example.org/homepage/feedback");
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["name"], "");
  EXPECT_EQ(body["title"], "Feedback of Vantrel");
  EXPECT_EQ(body["email"], "someone@example.org");
  const std::string content = body["content"];
  // rfind with position 0 is a starts-with test, so the content must open with the version line.
  EXPECT_EQ(content.rfind("App Version: ", 0), 0u) << content;
  EXPECT_NE(content.find("\nSystem Version: "), std::string::npos) << content;
}

TEST_F(FeedbackTest, AnInvalidAddressOrNoServiceSendsNothing) {
  FeedbackViewController form;
  form.show();
  for (const char* address : {"", "not an address"}) {
    form.setEmail(address);
    form.sendLog();
    EXPECT_EQ(form.statusText().toStdString(), text("Alert.Feedback.Email.Error"));
    EXPECT_EQ(form.statusColor(), color("colorRed"));
  }
  // Dropping FEEDBACK_ENDPOINT_HOST makes even a valid address fail before any request is made.
  useBundle({});
  form.setEmail("someone@example.org");
  form.sendLog();
  EXPECT_EQ(form.statusText().toStdString(), text("Alert.Feedback.NotConfigured"));
  EXPECT_FALSE(form.isSending());
  EXPECT_TRUE(transport->requests().empty());
}

// A picture of the form with a refused address, to look at.
TEST_F(FeedbackTest, ArtefactOfTheFormWithARefusedAddress) {
  FeedbackViewController form;
  form.show();
  // This address has no dot after the at sign, so the saved picture shows the refused-address
  // status.
  form.setEmail("someone@example");
  form.sendLog();
  // The folder comes from a build-time macro and is created if it is missing, so the save below
  // can succeed.
  const std::filesystem::path folder = QUELLON_APPLICATION_ARTEFACTS;
  std::filesystem::create_directories(folder);
  const QImage image = form.grab().toImage();
  EXPECT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(QString::fromStdString((folder / "feedback-form.png").string())));
}

TEST_F(FeedbackTest, ShowingAgainRaisesTheSameWindowAndClearsTheStatus) {
  FeedbackViewController form;
  form.show();
  form.setEmail("bad");
  form.sendLog();
  ASSERT_FALSE(form.statusText().isEmpty());
  // Counting the top-level windows before and after the second show checks that the form reuses
  // its window.
  const auto before = QApplication::topLevelWidgets().size();
  form.show();
  EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
  EXPECT_TRUE(form.statusText().isEmpty());
  EXPECT_EQ(form.email().toStdString(), "bad");
}

// The form can be left without sending: its Cancel button and Escape close
// it, and nothing goes to the service.
TEST_F(FeedbackTest, CancelAndEscapeCloseTheFormWithoutSending) {
  struct Case {
    const char* name;
    std::function<void(FeedbackViewController&)> leave;
  };
  const Case cases[] = {
      {"Cancel",
       [](FeedbackViewController& form) {
         auto* cancel = form.findChild<QPushButton*>("cancelButton");
         // An ASSERT returns only from this lambda, so the outer loop still runs its own checks
         // for the case.
         ASSERT_NE(cancel, nullptr);
         EXPECT_EQ(cancel->text().toStdString(), text("Alert.Feedback.Cancel"));
         // Fails if the button shows the key itself instead of a translated text.
         EXPECT_NE(cancel->text().toStdString(), "Alert.Feedback.Cancel");
         cancel->click();
       }},
      {"Escape in the address field",
       [](FeedbackViewController& form) {
         auto* field = form.findChild<QLineEdit*>("emailTextField");
         ASSERT_NE(field, nullptr);
         field->setFocus();
         QTest::keyClick(field, Qt::Key_Escape);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedbackViewController form;
    form.show();
    // The window must be exposed and active before Escape can reach the focused field.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    form.setEmail("someone@example.org");
    c.leave(form);
    // The test waits for the form to close instead of checking at once.
    EXPECT_TRUE(uitest::runUntil([&] { return !form.isVisible(); }));
    EXPECT_FALSE(form.isSending());
    EXPECT_TRUE(transport->requests().empty());
  }
}

}  // namespace
