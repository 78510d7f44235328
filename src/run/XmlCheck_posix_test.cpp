// What only a POSIX system can show of the XML check: FIFOs, and inotify to see which files
// are opened.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/Error.h"
#include "run/FileReading.h"
#include "run/XmlCheck.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;

TEST(XmlCheckTest, AFifoFailsWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.xml").c_str(), 0600), 0);
  int descriptors = testing::OpenDescriptorCount();
  EXPECT_FALSE(ValidaXML(dir / "pipe.xml"));
  // There, but not a file that can be read: an open error, not an invalid document.
  FileReading pipe(dir / "pipe.xml");
  EXPECT_THROW(ValidaXML(pipe), Error);
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

// Tells whether a file was opened while it was watched.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS), 0);
  }
  ~OpenWatch() { close(fd_); }
  bool Opened() {
    char events[4096];
    return read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

TEST(XmlCheckTest, NeverReadsAnotherFile) {
  TempDir dir;
  std::string secret = dir / "secret.txt";
  std::string dtd = dir / "external.dtd";
  testing::WriteFile(secret, "<b/>");
  testing::WriteFile(dtd, "<!ELEMENT a (#PCDATA)>");
  struct Reference {
    const char* name;
    std::string document;
    const std::string* target;
  } references[] = {
      {"external DTD", "<!DOCTYPE a SYSTEM \"file://" + dtd + "\"><a/>", &dtd},
      {"external DTD beside an internal one",
       "<!DOCTYPE a SYSTEM \"" + dtd + "\" [<!ATTLIST a t CDATA #IMPLIED>]><a/>", &dtd},
      {"public DTD", "<!DOCTYPE a PUBLIC \"-//X//DTD A//EN\" \"" + dtd + "\"><a/>", &dtd},
      {"external entity",
       "<!DOCTYPE a [<!ELEMENT a ANY><!ELEMENT b EMPTY><!ENTITY e SYSTEM \"file://" + secret +
           "\">]><a>&e;</a>",
       &secret},
      {"external parameter entity", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><a/>",
       &dtd},
      {"xinclude",
       "<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + secret +
           "\" parse=\"text\"/></a>",
       &secret},
  };
  for (const Reference& r : references) {
    std::string path = dir / "doc.xml";
    testing::WriteFile(path, r.document);
    OpenWatch watch(*r.target);
    bool passes = ValidaXML(path);
    FileReading file(path);
    const bool passes_in_one_read = ValidaXML(file);
    EXPECT_FALSE(watch.Opened()) << r.name;
    // A document that cannot be judged without the other file fails; XInclude is plain markup.
    bool expected = std::string(r.name) == "xinclude";
    EXPECT_EQ(passes, expected) << r.name;
    EXPECT_EQ(passes_in_one_read, expected) << r.name;
  }
  // The watch does see an open.
  OpenWatch watch(secret);
  testing::ReadFile(secret);
  EXPECT_TRUE(watch.Opened());
}

}  // namespace
}  // namespace velarix
