// The configuration dialog under Qt's offscreen platform: its layout, the record it loads and
// saves through its widgets, validation, the cache-name proposal, the links, Configure, and
// the dialog once in German.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "backend/ldapbe.h"
#include "config/ldapcnf.h"
#include "gnugettext.h"
#include "resources/configform.h"
#include "scripted_msgbox.h"
#include "support_double.h"
#include "tempdir.h"

namespace {

// Runs `action` on the modal window of type W as soon as it is shown; fails the test and
// rejects whatever is in front when none comes within ten seconds.
template <class W>
void WhenModal(std::function<void(W*)> action) {
  // The timer is made on the heap and outlives this call, so it keeps polling while the caller
  // sits in the modal loop that Configure or ButtonCacheClick enters. At 5 ms a tick, 2000 ticks
  // make the ten seconds.
  auto* timer = new QTimer;
  // The lambda captures by value and is not mutable, so the tick count sits behind a shared
  // pointer and each tick raises the same integer.
  auto waited = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, waited, action] {
    QWidget* front = QApplication::activeModalWidget();
    // The front modal widget may be of another kind, such as a message box over the form. Polling
    // then goes on until the right window shows or the time runs out.
    if (auto* window = dynamic_cast<W*>(front); window && window->isVisible()) {
      // Stop before running the action, because the action may open a nested modal loop, for
      // example by clicking OK so that a box appears. A timer still running would fire in that
      // loop and run the action a second time.
      timer->stop();
      // deleteLater waits for control to return to an event loop, so the timer is not destroyed
      // while its own timeout is being delivered.
      timer->deleteLater();
      action(window);
    } else if (++*waited > 2000) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal window of the expected kind";
      // Rejecting the front dialog ends its modal loop. The blocked call then returns and the test
      // fails instead of hanging.
      if (auto* dialog = dynamic_cast<QDialog*>(front)) dialog->reject();
    }
  });
  timer->start(5);
}

template <class T>
T* Child(QWidget* form, const char* name) {
  // findChild searches all descendants by object name, the names given in the form's control
  // table.
  T* child = form->findChild<T*>(QString::fromLatin1(name));
  // A missing child is reported by name, but null is still returned. Callers that use the pointer
  // at once would crash on a missing name; the layout test asserts first.
  EXPECT_NE(child, nullptr) << name;
  return child;
}

void Type(QWidget* form, const char* name, const QString& text) {
  auto* edit = Child<QLineEdit>(form, name);
  // Clearing first makes typing replace the text rather than append to it. An empty text leaves
  // the field empty, which is how the tests provoke validation.
  edit->clear();
  // QTest types ASCII keys only; other text is inserted as an input method would.
  bool ascii = true;
  // A single character at or above 0x80 sends the whole text down the insert path.
  for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
  if (ascii) {
    // Key clicks go through the widget's key handling, so edit signals fire as they would for a
    // user.
    QTest::keyClicks(edit, text);
  } else {
    edit->insert(text);
  }
}

// Clicks near the left end, where a check box or radio button has its indicator: its hit area
// is the indicator and the text only, and a narrower font leaves the middle of a wide button empty.
void Click(QWidget* form, const char* name) {
  auto* button = Child<QAbstractButton>(form, name);
  // The x position is the smaller of 8 and half the width. A 120-pixel box is clicked at x 8, a
  // 10-pixel one at x 5, so the point stays inside the widget either way.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(std::min(8, button->width() / 2), button->height() / 2));
}

// It reads the string member whatever the property type, so use it for string properties only. A
// missing property or null pointer gives "(none)", so a failure prints rather than crashes.
std::string Text(const SPropValue* value) { return value && value->Value.lpszA ? value->Value.lpszA : "(none)"; }

class Dialog : public testing::Test {
 protected:
  void SetUp() override {
    // argc and argv are static because QApplication keeps references to them for its whole life.
    static int argc = 1;
    static char name[] = "ldapcnf_test";
    static char* argv[] = {name, nullptr};
    // Each test gets a fresh application, and TearDown destroys it. Later tests that expect no
    // application instance then find none.
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

  // A section holding a complete, valid configuration.
  static void FillSection(SectionDouble& section) {
    CLDAPProfileData data;
    data.DisplayName = "Company";
    data.ServerName = "ldap.example.org";
    data.SearchDN = "dc=example,dc=org";
    data.SearchString = "(mail=*)";
    data.CacheFileName = "/tmp/company.pxb";
    data.Port = 1389;
    // The 0x5A fill gives the reserved identifier a recognisable last byte. Like the port and
    // cache name, it is not shown in the dialog, and the OK test checks that it comes back
    // unchanged.
    data.ReservedId.fill(0x5A);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // BuildProps allocates the values array with the MAPI allocator, which is why it is released
    // with MAPIFreeBuffer after Put.
    data.BuildProps(&count, &values);
    section.Put(count, values);
    MAPIFreeBuffer(values);
  }

  std::unique_ptr<QApplication> app_;
};

TEST_F(Dialog, EveryControlHasItsNameParentCaptionAndPlace) {
  TFormLDAPConfig form;
  // The form keeps its fixed design size of 393 by 355.
  EXPECT_EQ(form.size(), QSize(393, 355));
  EXPECT_EQ(form.Caption(), "Pernix LDAP Address Book Configuration");
  for (const FormControl& control : ConfigFormControls()) {
    SCOPED_TRACE(control.name);
    QWidget* widget = Child<QWidget>(&form, control.name);
    ASSERT_NE(widget, nullptr);
    if (control.width > 0) {
      EXPECT_EQ(widget->pos(), QPoint(control.left, control.top));
      EXPECT_EQ(widget->height(), control.height);
      // There are three width rules. Labels other than Label8 and LabelVersion shrink to their
      // size hint. Check boxes and radio buttons may grow past the design width but must end
      // inside their parent. Every other control keeps its design width exactly.
      const bool growsToText =
          control.kind == FormControlKind::CheckBox || control.kind == FormControlKind::RadioButton;
      const bool sizesToText = control.kind == FormControlKind::Label && std::string(control.name) != "Label8" &&
                               std::string(control.name) != "LabelVersion";
      if (sizesToText) {
        EXPECT_EQ(widget->width(), widget->sizeHint().width());
      } else if (growsToText) {
        EXPECT_GE(widget->width(), control.width);
        EXPECT_LE(widget->geometry().right(), widget->parentWidget()->width());
      } else {
        EXPECT_EQ(widget->width(), control.width);
      }
    }
    // An empty parent means a top-level control. Pages are skipped because the tab widget moves
    // them into its internal stack, so a page's parent is not the tab widget.
    if (*control.parent && control.kind != FormControlKind::Page) {
      EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), control.parent);
    }
    if (control.kind == FormControlKind::GroupBox) {
      EXPECT_TRUE(widget->font().bold());
      EXPECT_EQ(static_cast<QGroupBox*>(widget)->title().toStdString(), control.caption);
    } else if (control.kind != FormControlKind::Page && control.kind != FormControlKind::Image) {
      // Outside group boxes, pages and the image, only LabelVersion is bold.
      EXPECT_EQ(widget->font().bold(), std::string(control.name) == "LabelVersion");
    }
    if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text().toStdString(), control.caption);
    }
  }
  auto* pages = Child<QTabWidget>(&form, "PageControl");
  ASSERT_EQ(pages->count(), 5);
  const char* titles[] = {"General", "Connection", "Search Options", "Schema Mapping", "About"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pages->tabText(i).toStdString(), titles[i]);
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheetGeneral"));
  EXPECT_EQ(Child<QLabel>(&form, "Label6")->text(), QStringLiteral("Example: (&(objectClass=inetOrgPerson)(mail=*))"));
  EXPECT_EQ(Child<QLabel>(&form, "LabelVersion")->text(), QStringLiteral("Version: 1.1.6"));
  EXPECT_TRUE(Child<QLabel>(&form, "LabelVersion")->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(Child<QLabel>(&form, "Label3")->font().underline());
  EXPECT_FALSE(Child<QLabel>(&form, "Image1")->pixmap().isNull());

  auto* spin = Child<QSpinBox>(&form, "CSpinEditTimeOut");
  EXPECT_EQ(spin->minimum(), 30);
  EXPECT_EQ(spin->maximum(), 600);
  EXPECT_EQ(spin->value(), 60);
  auto* schema = Child<QTableWidget>(&form, "VLESchema");
  EXPECT_EQ(schema->horizontalHeaderItem(0)->text(), QStringLiteral("Address Book"));
  EXPECT_EQ(schema->horizontalHeaderItem(1)->text(), QStringLiteral("LDAP Name"));
  EXPECT_EQ(schema->columnWidth(0), 150);
  EXPECT_EQ(schema->rowCount(), 8);  // the design-time rows
  // isVisibleTo judges visibility relative to the form, so these hidden buttons are checked
  // without showing the window.
  EXPECT_FALSE(Child<QPushButton>(&form, "ButtonLoadSchema")->isVisibleTo(&form));
  EXPECT_FALSE(Child<QPushButton>(&form, "ButtonSaveSchema")->isVisibleTo(&form));
  EXPECT_TRUE(Child<QPushButton>(&form, "ButtonOk")->isDefault());
  EXPECT_TRUE(Child<QRadioButton>(&form, "RadioButtonCN")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(&form, "CBAuthenticate")->isChecked());
  // With the default anonymous tick, the credential fields and their labels start greyed out.
  for (const char* name : {"EditDN", "EditPassword", "LabelDN", "LabelPassword"})
    EXPECT_FALSE(Child<QWidget>(&form, name)->isEnabled()) << name;
}

TEST_F(Dialog, PasswordShowsOnlyStars) {
  TFormLDAPConfig form;
  CLDAPProfileData data;
  data.Authenticate = true;
  data.Password = "s3cret";
  form.LoadControls(data);
  auto* password = Child<QLineEdit>(&form, "EditPassword");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // Six characters show as six stars, while text() still returns the real password.
  EXPECT_EQ(password->displayText(), QStringLiteral("******"));
  EXPECT_EQ(password->text(), QStringLiteral("s3cret"));
}

TEST_F(Dialog, WidgetsCarryTheRecordThereAndBack) {
  TFormLDAPConfig form;
  CLDAPProfileData data;
  // 7 is outside the known choices. The CN button ends up ticked, and SaveControls writes 2 for
  // it.
  data.ShowNamesBy = 7;
  // 5 is below the spin box minimum of 30, so the loaded value is raised to 30 and saved as 30.
  data.TimeOut = 5;
  data.Comment = "one\r\ntwo";
  data.BindDN = "cn=reader";
  data.Password = "pw";
  data.Authenticate = false;
  form.LoadControls(data);
  EXPECT_TRUE(Child<QRadioButton>(&form, "RadioButtonCN")->isChecked());
  EXPECT_FALSE(Child<QRadioButton>(&form, "RadioButtonFirstName")->isChecked());
  EXPECT_EQ(Child<QSpinBox>(&form, "CSpinEditTimeOut")->value(), 30);
  // Loading replaces the eight design-time rows with the record's mapping, here nine rows.
  EXPECT_EQ(Child<QTableWidget>(&form, "VLESchema")->rowCount(), 9);
  EXPECT_EQ(Child<QTableWidget>(&form, "VLESchema")->item(7, 0)->text(), QStringLiteral("Mobile"));
  EXPECT_FALSE(Child<QLineEdit>(&form, "EditDN")->isEnabled());

  CLDAPProfileData saved;
  form.SaveControls(saved);
  EXPECT_EQ(saved.ShowNamesBy, 2);
  EXPECT_EQ(saved.TimeOut, 30);
  EXPECT_EQ(saved.Comment, "one\r\ntwo");
  EXPECT_EQ(saved.BindDN, "cn=reader");  // greyed out, still saved
  EXPECT_EQ(saved.Password, "pw");
  EXPECT_EQ(saved.SchemaMapping.substr(0, 22), "First Name=givenname\r\n");
  // The distance from the last match to the end is 21, exactly the length of "E-mail
  // Address=mail\r\n". That line is therefore the final one, ending with CRLF.
  EXPECT_EQ(saved.SchemaMapping.size() - saved.SchemaMapping.rfind("E-mail Address=mail\r\n"), 21u);

  // Unticking the anonymous bind enables the credentials; a first-name record ticks its button.
  Click(&form, "CBAuthenticate");
  EXPECT_TRUE(Child<QLineEdit>(&form, "EditDN")->isEnabled());
  EXPECT_TRUE(Child<QLabel>(&form, "LabelPassword")->isEnabled());
  data.ShowNamesBy = 0;
  form.LoadControls(data);
  EXPECT_TRUE(Child<QRadioButton>(&form, "RadioButtonFirstName")->isChecked());
  EXPECT_FALSE(Child<QRadioButton>(&form, "RadioButtonCN")->isChecked());
}

TEST_F(Dialog, OkWritesAllSeventeenPropertiesWithOneSetProps) {
  SectionDouble section;
  FillSection(section);
  std::string caption;
  // The hook is armed before Configure, which shows the form modally and blocks. The timer fires
  // inside that modal loop.
  WhenModal<TFormLDAPConfig>([&](TFormLDAPConfig* form) {
    caption = form->Caption();
    // The surrounding spaces are trimmed on OK, so the stored name is "Staff".
    Type(form, "EditDisplayName", QStringLiteral("  Staff  "));
    Child<QSpinBox>(form, "CSpinEditTimeOut")->setValue(90);
    // A last-name choice is stored as ShowNamesBy 1.
    Click(form, "RadioButtonLastName");
    // FillSection leaves the anonymous box ticked, so this click stores Authenticate 1 and enables
    // the DN and password typed next.
    Click(form, "CBAuthenticate");
    Type(form, "EditDN", QStringLiteral("cn=admin"));
    // This text is not ASCII, so Type inserts it directly. It is stored as its UTF-8 bytes.
    Type(form, "EditPassword", QStringLiteral("pässword"));
    Click(form, "ButtonOk");
  });
  auto backend = ComPtr<ABLDAPBackeEnd>(new ABLDAPBackeEnd(nullptr, nullptr));
  EXPECT_EQ(backend->Configure(&section), S_OK);
  // The caption while shown by Configure differs from the bare form's caption checked in the
  // layout test.
  EXPECT_EQ(caption, "Pernix LDAP Address Book");
  // All 17 properties go out in a single SetProps call, and SaveChanges is never called.
  ASSERT_EQ(section.SetPropsCounts(), std::vector<ULONG>{17});
  EXPECT_EQ(section.saveChangesCalls, 0);
  EXPECT_EQ(Text(section.Find(PR_DISPLAY_NAME)), "Staff");
  EXPECT_EQ(section.Find(PR_LDAP_TIMEOUT)->Value.l, 90);
  EXPECT_EQ(section.Find(PR_LDAP_SHOW_NAMES_BY)->Value.l, 1);
  EXPECT_EQ(section.Find(PR_LDAP_AUTHENTICATE)->Value.b, 1);
  EXPECT_EQ(Text(section.Find(PR_LDAP_BIND_DN)), "cn=admin");
  EXPECT_EQ(Text(section.Find(PR_LDAP_PASSWORD)), "p\xc3\xa4ssword");
  // What the dialog does not show comes back unchanged.
  EXPECT_EQ(section.Find(PR_LDAP_PORT)->Value.l, 1389);
  ASSERT_EQ(section.Find(PR_LDAP_RESERVED_ID)->Value.bin.cb, 16u);
  EXPECT_EQ(section.Find(PR_LDAP_RESERVED_ID)->Value.bin.lpb[15], 0x5A);
  EXPECT_EQ(Text(section.Find(PR_COMMENT)), "");  // an empty field is stored as an empty string
  EXPECT_EQ(section.Count(), 17u);
}

TEST_F(Dialog, CancelEscapeAndCloseWriteNothing) {
  for (const char* how : {"ButtonCancel", "Escape", "Close"}) {
    SCOPED_TRACE(how);
    SectionDouble section;
    FillSection(section);
    WhenModal<TFormLDAPConfig>([how](TFormLDAPConfig* form) {
      Type(form, "EditServerName", QStringLiteral("changed"));
      // OK would refuse an empty display name. Cancelling must close quietly anyway, with no
      // message box and no write.
      Type(form, "EditDisplayName", QString());  // would be refused by OK
      if (std::string(how) == "ButtonCancel") {
        Click(form, "ButtonCancel");
      } else if (std::string(how) == "Escape") {
        QTest::keyClick(form, Qt::Key_Escape);
      } else {
        form->close();
      }
    });
    ScriptedMessageBoxes boxes;
    auto backend = ComPtr<ABLDAPBackeEnd>(new ABLDAPBackeEnd(nullptr, nullptr));
    // Cancelling still counts as success. Only the section's contents show that nothing was taken.
    EXPECT_EQ(backend->Configure(&section), S_OK);
    EXPECT_TRUE(section.SetPropsCounts().empty());
    EXPECT_EQ(Text(section.Find(PR_LDAP_SERVER_NAME)), "ldap.example.org");
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

TEST_F(Dialog, RefusedOkShowsTheMessageAndFocusesTheFieldOnItsPage) {
  SectionDouble section;  // a new, empty section
  ScriptedMessageBoxes boxes;
  bool checked = false;
  WhenModal<TFormLDAPConfig>([&](TFormLDAPConfig* form) {
    Type(form, "EditDisplayName", QStringLiteral("Name"));
    Click(form, "ButtonOk");  // the server name is empty
    EXPECT_TRUE(form->isVisible());
    auto* pages = Child<QTabWidget>(form, "PageControl");
    // A refused OK switches to the page that holds the offending field and gives that field focus.
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheetConnection"));
    EXPECT_EQ(form->focusWidget(), Child<QWidget>(form, "EditServerName"));
    Type(form, "EditServerName", QStringLiteral("  host  "));
    Click(form, "ButtonOk");  // the search base is empty
    // The second OK trims the server name inside the field itself before it fails on the empty
    // search base.
    EXPECT_EQ(Child<QLineEdit>(form, "EditServerName")->text(), QStringLiteral("host"));
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheetSearchOptions"));
    // Set inside the action, so the test can tell that the dialog really appeared and was driven.
    checked = true;
    // Cancel ends the modal loop. Configure then returns and the boxes collected so far can be
    // checked.
    Click(form, "ButtonCancel");
  });
  auto backend = ComPtr<ABLDAPBackeEnd>(new ABLDAPBackeEnd(nullptr, nullptr));
  EXPECT_EQ(backend->Configure(&section), S_OK);
  EXPECT_TRUE(checked);
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].text, "The server name field cannot be empty.");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Pernix LDAP Address Book");
  EXPECT_EQ(boxes.Boxes()[1].text, "The search base field cannot be empty.");
  EXPECT_TRUE(section.SetPropsCounts().empty());
}

TEST_F(Dialog, FailingProfileCallsEndConfigureWithTheirResult) {
  auto backend = ComPtr<ABLDAPBackeEnd>(new ABLDAPBackeEnd(nullptr, nullptr));
  // A null section is refused with MAPI_E_INVALID_PARAMETER.
  EXPECT_EQ(backend->Configure(nullptr), MAPI_E_INVALID_PARAMETER);
  SectionDouble unreadable;
  unreadable.failGetProps = MAPI_E_NO_ACCESS;
  // No hook is armed here, so a dialog would block the test. Returning the GetProps error at once
  // shows that none was opened.
  EXPECT_EQ(backend->Configure(&unreadable), MAPI_E_NO_ACCESS);  // no dialog was shown

  SectionDouble readOnly;
  FillSection(readOnly);
  readOnly.failSetProps = MAPI_E_NO_ACCESS;
  WhenModal<TFormLDAPConfig>([](TFormLDAPConfig* form) { Click(form, "ButtonOk"); });
  // The SetProps error is passed through as Configure's result after one attempt with all 17
  // values.
  EXPECT_EQ(backend->Configure(&readOnly), MAPI_E_NO_ACCESS);
  EXPECT_EQ(readOnly.SetPropsCounts(), std::vector<ULONG>{17});
}

TEST_F(Dialog, BrowseProposesTheFirstFreeCacheNameInTheInstallDirectory) {
  TempDir dir;
  // The registry file gives the temporary directory as the install path, and PXAB_REGISTRY points
  // the lookup at that file.
  std::ofstream(dir / "registry") << "[HKEY_LOCAL_MACHINE\\Software\\Veskari Networks\\PXB]\nPath="
                                  << dir.path().string() << "\n";
  setenv("PXAB_REGISTRY", (dir / "registry").c_str(), 1);
  // cache00 and cache01 already exist, so the first free name is cache02.
  std::ofstream(dir / "cache00.pxb") << "x";
  std::ofstream(dir / "cache01.pxb") << "x";

  TFormLDAPConfig form;
  form.LoadControls(CLDAPProfileData());
  QString proposed;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->objectName(), QStringLiteral("SaveDialogCache"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("pxb"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Pernix LDAP Address Book ( *.pxb)")});
    proposed = dialog->selectedFiles().value(0);
    static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
  });
  form.ButtonCacheClick();
  // The variable is removed before the checks, so a failing check does not leave it set for later
  // tests.
  unsetenv("PXAB_REGISTRY");
  const QString expected = QString::fromStdString((dir / "cache02.pxb").string());
  EXPECT_EQ(proposed, expected);
  EXPECT_EQ(Child<QLineEdit>(&form, "EditCacheFileName")->text(), expected);
  EXPECT_FALSE(std::filesystem::exists(dir / "cache02.pxb"));  // nothing is written

  // A name already entered is offered as it stands; cancelling keeps it.
  Type(&form, "EditCacheFileName", QStringLiteral("/tmp/mine.pxb"));
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    proposed = dialog->selectedFiles().value(0);
    dialog->reject();
  });
  form.ButtonCacheClick();
  EXPECT_EQ(proposed, QStringLiteral("/tmp/mine.pxb"));
  EXPECT_EQ(Child<QLineEdit>(&form, "EditCacheFileName")->text(), QStringLiteral("/tmp/mine.pxb"));
}

TEST_F(Dialog, MappingFilesAreSavedWithCrLfAndLoadedBack) {
  TempDir dir;
  TFormLDAPConfig form;
  CLDAPProfileData data;
  // The lines are separated by a bare LF with no final newline. Saving adds a CRLF after every
  // line, the last included.
  data.SchemaMapping = "First Name=gn\nE-mail Address=mail";
  form.LoadControls(data);
  const QString file = QString::fromStdString((dir / "map.pxm").string());
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->objectName(), QStringLiteral("SaveDialogSchema"));
    dialog->selectFile(file);
    static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
  });
  form.ButtonSaveSchemaClick();
  EXPECT_EQ(ReadAll(dir / "map.pxm"), "First Name=gn\r\nE-mail Address=mail\r\n");

  // A mapping file read with bare LF line ends still comes back with CRLF after each line.
  std::ofstream(dir / "other.pxm") << "Title=title\nCompany=o\n";
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->objectName(), QStringLiteral("OpenDialogSchema"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->selectFile(QString::fromStdString((dir / "other.pxm").string()));
    static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
  });
  form.ButtonLoadSchemaClick();
  form.SaveControls(data);
  EXPECT_EQ(data.SchemaMapping, "Title=title\r\nCompany=o\r\n");
}

TEST_F(Dialog, LinkAndPictureOpenTheWebPageOncePerClickAndDoubleClick) {
  std::vector<std::string> opened;
  // The handler records each open request instead of starting a browser. The previous handler is
  // kept so it can be put back.
  ShellOpenHandler previous = SetShellOpenHandler([&](const char* file) {
    opened.emplace_back(file);
    return true;
  });
  TFormLDAPConfig form;
  form.show();
  // Index 4 is the About page, which holds the link label and the picture.
  Child<QTabWidget>(&form, "PageControl")->setCurrentIndex(4);
  QTest::mouseClick(Child<QWidget>(&form, "Label3"), Qt::LeftButton);
  const std::size_t afterClick = opened.size();
  // A double click: the first press and release, then the second press as a double click.
  QTest::mouseClick(Child<QWidget>(&form, "Image1"), Qt::LeftButton);
  QTest::mouseDClick(Child<QWidget>(&form, "Image1"), Qt::LeftButton);
  // The old handler is restored before the checks, so a failing check cannot leave this one
  // installed.
  SetShellOpenHandler(std::move(previous));
  EXPECT_EQ(afterClick, 1u);
  EXPECT_EQ(opened.size(), 3u);  // the double click's first click, then the double click
  for (const std::string& file : opened) EXPECT_EQ(file, kWebAddress);
}

TEST(DialogWithoutDisplay, ConfigureFailsCleanlyAndLeavesTheSectionAlone) {
  // With no platform or display variable set, the provider must detect that no dialog can be
  // shown.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
  EXPECT_FALSE(DialogDisplayAvailable());
  SectionDouble section;
  auto backend = ComPtr<ABLDAPBackeEnd>(new ABLDAPBackeEnd(nullptr, nullptr));
  // Configure then returns MAPI_E_NO_SUPPORT without touching the section or creating an
  // application object.
  EXPECT_EQ(backend->Configure(&section), MAPI_E_NO_SUPPORT);
  EXPECT_TRUE(section.SetPropsCounts().empty());
  EXPECT_EQ(QCoreApplication::instance(), nullptr);

  // An X11 platform without an X display would end the process: it is not tried either.
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  EXPECT_FALSE(DialogDisplayAvailable());
  // Later tests in this binary rely on the offscreen platform being set again.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

TEST(DialogWithoutApplication, TheProviderMakesOneForTheDialogsLifetime) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  {
    // DialogApplication creates a QApplication for its own scope only, and the form can be built
    // while it lives.
    DialogApplication application;
    EXPECT_TRUE(application.Available());
    EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    TFormLDAPConfig form;  // can be made now
  }
  // Leaving the scope destroys the application it created.
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// The German dialog: every text of the form comes from the catalogue, and the validation box
// is the platform's Qt box, owned by the form.
class GermanDialog : public Dialog {
 protected:
  void SetUp() override {
    // LANGUAGE and the catalogue directory are set before the base SetUp creates the application,
    // so the form is built in German.
    setenv("LANGUAGE", "de", 1);
    SetTranslationDirectory(PX_BINARY_DIR "/locale");
    Dialog::SetUp();
  }
  void TearDown() override {
    // The application is destroyed before the language variable is removed, the reverse of SetUp.
    Dialog::TearDown();
    unsetenv("LANGUAGE");
  }
};

TEST_F(GermanDialog, ShowsGermanTextsAndAGermanQtMessageBoxOwnedByTheForm) {
  // With no handler, boxes are the platform's real Qt message boxes rather than scripted ones.
  SetMessageBoxHandler(nullptr);  // the platform's own box
  SectionDouble section;
  FillSection(section);
  QString boxText, boxTitle;
  bool ownedByForm = false;
  WhenModal<TFormLDAPConfig>([&](TFormLDAPConfig* form) {
    auto* pages = Child<QTabWidget>(form, "PageControl");
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Allgemein"));
    EXPECT_EQ(pages->tabText(3), QStringLiteral("Attributzuordnung"));
    EXPECT_EQ(Child<QGroupBox>(form, "GroupBox1")->title(), QStringLiteral("  Anzeigename  "));
    EXPECT_EQ(Child<QPushButton>(form, "ButtonCancel")->text(), QStringLiteral("&Abbrechen"));
    EXPECT_EQ(Child<QLabel>(form, "LabelPassword")->text(), QStringLiteral("Kennwort:"));
    EXPECT_EQ(Child<QTableWidget>(form, "VLESchema")->horizontalHeaderItem(0)->text(), QStringLiteral("Adressbuch"));
    EXPECT_EQ(Child<QLabel>(form, "Label6")->text(),
              QStringLiteral("Beispiel: (&(objectClass=inetOrgPerson)(mail=*))"));
    // This inner hook is armed before OK is clicked. The outer timer has already stopped, so only
    // this one finds the message box in the nested modal loop opened by the refused OK.
    WhenModal<QMessageBox>([&, form](QMessageBox* box) {
      boxText = box->text();
      boxTitle = box->windowTitle();
      ownedByForm = box->parentWidget() == form;
      EXPECT_EQ(box->icon(), QMessageBox::Critical);
      // Accepting the box returns control to the action, which then cancels the form.
      box->accept();
    });
    Type(form, "EditServerName", QString());
    Click(form, "ButtonOk");
    Click(form, "ButtonCancel");
  });
  auto backend = ComPtr<ABLDAPBackeEnd>(new ABLDAPBackeEnd(nullptr, nullptr));
  EXPECT_EQ(backend->Configure(&section), S_OK);
  EXPECT_EQ(boxText, QStringLiteral("Der Servername darf nicht leer sein."));
  EXPECT_EQ(boxTitle, QStringLiteral("Pernix LDAP Address Book"));
  EXPECT_TRUE(ownedByForm);
  EXPECT_TRUE(section.SetPropsCounts().empty());
}

TEST_F(GermanDialog, EveryTextOfTheFormHasAGermanTranslation) {
  // The catalogue's German text for each caption, message and filter: none may be missing.
  std::set<std::string> texts{kConfigFormCaption,
                              kVersionLabel,
                              kSchemaKeyTitle,
                              kSchemaValueTitle,
                              "The display name field cannot be empty.",
                              "The server name field cannot be empty.",
                              "The search base field cannot be empty.",
                              "The search string field cannot be empty.",
                              "The cache file name cannot be empty."};
  for (const FormControl& control : ConfigFormControls()) {
    // The web address is a caption but is not translated, so it is left out.
    if (*control.caption && std::string(control.caption) != kWebAddress) texts.insert(control.caption);
  }
  for (const FormFileDialog& dialog : ConfigFormFileDialogs()) texts.insert(dialog.filter);
  // Texts that read the same in German.
  const std::set<std::string> same{"&OK", "Version:"};
  for (const std::string& text : texts) {
    if (same.count(text)) continue;
    // A text with no catalogue entry comes back unchanged from Translate, which this check
    // catches.
    EXPECT_NE(std::string(Translate(text.c_str())), text) << "no German text for \"" << text << "\"";
  }
}

}  // namespace
