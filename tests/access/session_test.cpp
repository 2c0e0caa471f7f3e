// Sessions: the default session, names, AutoSessionName, and connection
// objects that datasets open by name.
#include "access/session.h"

#include <gtest/gtest.h>

#include "access/database.h"
#include "access/database_error.h"
#include "access_fixture.h"
#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {
namespace {

TEST(SessionTest, DefaultSessionAndLookupByName) {
  TZIDSessionList& list = TZIDSessionList::Instance();
  // Lookup by name treats the empty name and any casing of "default" as the default session
  // itself, compared by address.
  EXPECT_EQ(&list.FindSession(""), &list.DefaultSession());
  EXPECT_EQ(&list.FindSession("dEfAuLt"), &list.DefaultSession());
  try {
    // An unknown name throws an EZIDException; only the start of its message is checked, since
    // rfind at 0 tests for a prefix.
    list.FindSession("Nowhere");
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeInvalidSessionName);
    EXPECT_EQ(std::string(e.what()).rfind("Invalid session name 'Nowhere'", 0), 0u);
  }

  TZIDSession a("SessA"), b("SessB");
  // Session names compare without regard to case, so "WORK" finds a and b may not take "work".
  a.SetSessionName("Work");
  EXPECT_EQ(&list.FindSession("WORK"), &a);
  try {
    b.SetSessionName("work");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Duplicate session name 'work'");
  }
  // The failed rename left b without a name, so it cannot be activated until it gets a distinct
  // one.
  EXPECT_THROW(b.SetActive(true), EDatabaseError);  // no name yet
  b.SetSessionName("Other");
  b.SetActive(true);
  // Activating b leaves the default session active as well.
  EXPECT_TRUE(list.DefaultSession().Active());
}

// A database on the same owner takes the auto name of the session there.
TEST(SessionTest, AutoSessionNameTakesTheLowestFreeNumber) {
  int form1 = 0, form2 = 0;
  TZIDSession first("Session", &form1);
  TZIDDatabase onForm("DBF", &form1);
  first.SetAutoSessionName(true);
  EXPECT_EQ(first.SessionName(), "Session_1");
  EXPECT_EQ(onForm.SessionName(), "Session_1");
  // Once auto-named, the session refuses a manual name, and its owner takes no second session.
  EXPECT_THROW(first.SetSessionName("X"), EDatabaseError);
  EXPECT_THROW(TZIDSession("Late", &form1), EDatabaseError);

  // Session_1 is still held by first, so the session on form2 gets the next free number, 2.
  TZIDSession second("Session", &form2);
  second.SetAutoSessionName(true);
  EXPECT_EQ(second.SessionName(), "Session_2");
  EXPECT_THROW(TZIDSession("Extra", &form2), EDatabaseError);
  // Two sessions on one owner: neither may name itself.
  int form3 = 0;
  TZIDSession x("X", &form3), y("Y", &form3);
  EXPECT_THROW(x.SetAutoSessionName(true), EDatabaseError);
}

TEST(SessionTest, DatasetsOpenConnectionsByName) {
  test::ScratchDirectory dir;
  {
    TZIDDatabase maker;
    maker.SetDatabaseFileName("Fila.zid");
    maker.CreateDatabase();
  }
  TZIDSession& session = TZIDSessionList::Instance().DefaultSession();

  // No object of that name: a temporary one, silent, naming the file.
  TZIDDatabase& temp = session.OpenDatabase("Fila.zid", nullptr);
  // With no object of that name, OpenDatabase makes a temporary connection on the file, used once.
  EXPECT_TRUE(temp.Temporary());
  EXPECT_TRUE(temp.SilentMode());
  EXPECT_TRUE(temp.Connected());
  EXPECT_EQ(temp.UseCount(), 1);
  // With KeepConnection off, closing its only use destroys the temporary, so the lookup then finds
  // nothing.
  temp.SetKeepConnection(false);
  session.CloseDatabase(temp);  // destroyed
  EXPECT_EQ(session.FindDatabase("Fila.zid"), nullptr);

  TZIDDatabase db("DB1");
  db.SetDatabaseName("Db1");
  db.SetDatabaseFileName("Fila.zid");
  TZIDDatabase& found = session.OpenDatabase("DB1", nullptr);
  EXPECT_EQ(&found, &db);
  EXPECT_TRUE(db.Connected());
  session.CloseDatabase(db);
  EXPECT_TRUE(db.Connected());  // KeepConnection
  // "db1" finds the object named "DB1", so object names also ignore case.
  session.OpenDatabase("db1", nullptr);
  // Turning KeepConnection off does not disconnect while a use remains; the close that ends the
  // last use does.
  db.SetKeepConnection(false);
  EXPECT_TRUE(db.Connected());  // still in use
  session.CloseDatabase(db);
  EXPECT_FALSE(db.Connected());
}

}  // namespace
}  // namespace zid
