/*
 * Signs a payload with the minisign tool and checks that verifyUpdateSignature accepts the result
 * and refuses altered data, signatures, comments and keys with the right message. Signatures
 * travel as the Base64 of the whole signature file, so two layers can fail separately: the outer
 * Base64 and the minisign text inside it. The version rule is tested twice, through signed files
 * and directly through checkSignedVersion. The fixture keeps the signed file and its in-memory
 * copy equal, and each test then changes one side.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/build_info.h"
#include "core/update/minisign_public_key.h"
#include "core/update/minisign_signature.h"
#include "core/update/minisign_verifier.h"
#include "core/update/update_signature.h"
#include "core/util/base64.h"
#include "support/minisign_tool.h"
#include "support/update_test_support.h"

namespace pellvane::core::update {
namespace {

using update_test::base64;
using update_test::bytesOf;
using update_test::MinisignTool;
using update_test::ScratchDir;

// Expected when the outer Base64 decodes but the text inside is not a valid signature or key file.
constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";

// Holds one key pair, one payload and a verify helper that checks against that pair's public key.
class UpdateMinisign : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = "a small installer\n";
    // Appends each byte value once, including NUL and both line-end characters, so treating the
    // payload as text anywhere would show. The payload is 18 + 256 = 274 bytes.
    for (int i = 0; i < 256; ++i) data_ += static_cast<char>(i);
    update_test::writeText(dir_ / "payload", data_);
  }

  // Uses the public key of maker_, so a signature from another tool instance is foreign by
  // construction. The version stands for what the update endpoint announced.
  [[nodiscard]] Status verify(const std::string& data, const std::string& signatureBase64,
                              const std::string& version = "0.1.3") const {
    const auto bytes = bytesOf(data);
    return verifyUpdateSignature(bytes, signatureBase64, maker_.publicKeyBase64(), version);
  }

  // Must stay declared before maker_: members are initialised in declaration order, and maker_ is
  // built from this path.
  ScratchDir dir_;
  // Home of a second key pair, kept apart so that it cannot replace the one of maker_.
  ScratchDir otherDir_;
  MinisignTool maker_{dir_.path()};
  std::string data_;
};

TEST_F(UpdateMinisign, AcceptsPrehashedAndLegacySignatures) {
  // Prehashed signatures cover a hash of the data and legacy ones the data itself, so the two take
  // different routes through verification.
  for (const bool legacy : {false, true}) {
    const std::string sigFile = maker_.sign(dir_ / "payload", legacy);
    const auto parsed = MinisignSignature::parse(sigFile);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->algorithm(),
              legacy ? MinisignSignature::Algorithm::Legacy : MinisignSignature::Algorithm::Prehashed);
    // The comment the tool writes by default starts with a timestamp; rfind at position 0 is a
    // prefix test.
    EXPECT_EQ(parsed->trustedComment().rfind("timestamp:", 0), 0u) << parsed->trustedComment();

    const auto status = verify(data_, base64(sigFile));
    EXPECT_TRUE(status.ok()) << (legacy ? "legacy: " : "prehashed: ") << status.error().message;

    // The same file with CRLF line ends reads the same.
    std::string crlf;
    // Turns each line feed into a carriage return and line feed, as happens when the file passes
    // through a Windows editor. The stray carriage return must not become part of the trusted
    // comment, or the global signature would fail.
    for (char c : sigFile) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify(data_, base64(crlf)).ok());
  }
}

TEST_F(UpdateMinisign, RefusesTamperingAndOtherKeys) {
  MinisignTool other(otherDir_.path());
  for (const bool legacy : {false, true}) {
    const std::string sigFile = maker_.sign(dir_ / "payload", legacy);

    std::string flippedData = data_;
    // Byte 7 is the space after "a small", which becomes an exclamation mark; the length stays the
    // same.
    flippedData[7] ^= 0x01;
    std::string longer = data_ + "x";

    // A byte of the signature itself (after "Ed"/"ED" and the key id).
    auto lines = sigFile;
    // Start of the second line, which carries the Base64 of algorithm, key id and signature.
    const auto line2 = lines.find('\n') + 1;
    auto sigRaw = base64Decode(std::string_view(lines).substr(line2, lines.find('\n', line2) - line2));
    // The decoded bytes are 2 of algorithm, 8 of key id, then the signature from index 10. Index
    // 20 is therefore inside the signature, and the key id stays intact; damage there would
    // produce the "different key" message instead.
    ASSERT_TRUE(sigRaw);
    (*sigRaw)[20] ^= 0x80;
    // Puts the altered line back between the untouched first line and the untouched rest.
    const std::string flippedSig = lines.substr(0, line2) + base64(std::string(sigRaw->begin(), sigRaw->end())) +
                                   lines.substr(lines.find('\n', line2));

    // The trusted comment is covered by the global signature.
    std::string editedComment = sigFile;
    // The search text is 18 characters, so this is the start of the comment text. The leading line
    // feed is needed because "untrusted comment: " on the first line contains the same words.
    const auto at = editedComment.find("\ntrusted comment: ") + 18;
    // The inserted version equals the announced one, so the version rule is satisfied and only the
    // global signature can object.
    editedComment.insert(at, "version:0.1.3\t");

    struct Case {
      const char* what;
      std::string data;
      std::string signatureBase64;
      const char* message;
    };
    const Case cases[] = {
        {"flipped data byte", flippedData, base64(sigFile), "The signature verification failed"},
        {"appended data", longer, base64(sigFile), "The signature verification failed"},
        {"flipped signature byte", data_, base64(flippedSig), "The signature verification failed"},
        {"edited trusted comment", data_, base64(editedComment), "The signature verification failed"},
        {"other key", data_, other.signBase64(dir_ / "payload", legacy),
         "The signature was created with a different key than the one provided"},
    };
    for (const auto& c : cases) {
      const auto status = verify(c.data, c.signatureBase64);
      ASSERT_FALSE(status.ok()) << c.what << (legacy ? " (legacy)" : "");
      EXPECT_EQ(status.error().message, c.message) << c.what << (legacy ? " (legacy)" : "");
    }
  }
}

TEST_F(UpdateMinisign, SignedVersionMustMatchTheManifest) {
  // Signs the unchanged payload in prehashed form with the given trusted comment, so the signature
  // is valid in each call here and only the version field can decide.
  const auto signedFor = [&](const std::string& comment) {
    return maker_.signBase64(dir_ / "payload", false, comment);
  };
  EXPECT_TRUE(verify(data_, signedFor("timestamp:1700000000\tversion:0.1.3\tfile:Pellvane.msi")).ok());
  // A signature without a version field is accepted, as older or hand-made signatures may lack it.
  EXPECT_TRUE(verify(data_, signedFor("no version field here")).ok());

  const auto mismatch = verify(data_, signedFor("timestamp:1700000000\tversion:0.1.4"), "0.1.3");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message,
            "The update was signed for version 0.1.4 but the update endpoint announced version 0.1.3. The endpoint "
            "response may have been tampered with to force installing a different release.");
}

// Calls the version rule directly, without keys or signatures, to cover many spellings cheaply.
TEST(UpdateSignedVersion, FieldTable) {
  struct Case {
    const char* comment;
    const char* manifest;
    bool passes;
  };
  // Fields are separated by tabs. "xversion:9.9.9\tmy version:9" yields two fields, neither
  // beginning with "version:", and so passes like a comment with no version. A matching first
  // field does not excuse a differing second one, and a space after the colon belongs to the
  // value, so " 0.1.3" does not match.
  const Case cases[] = {
      {"timestamp:1\tfile:x", "0.1.3", true},
      {"version:0.1.3", "0.1.3", true},
      {"timestamp:1\tversion:0.1.3", "0.1.3", true},
      {"version:0.1.3-beta.1", "0.1.3-beta.1", true},
      {"version:0.1.4", "0.1.3", false},
      {"version:0.1.3-beta.1", "0.1.3", false},
      {"version:0.1.3+other", "0.1.3+build", false},  // build parts count
      {"version:v0.1.3", "0.1.3", false},             // not a semantic version: compared as text
      {"version:", "0.1.3", false},
      {"version:0.1.3\tversion:0.1.4", "0.1.3", false},  // every such field must agree
      {"xversion:9.9.9\tmy version:9", "0.1.3", true},   // only fields that begin with "version:"
      {"version: 0.1.3", "0.1.3", false},
      {"version:nightly", "nightly", true},
      {"", "0.1.3", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkSignedVersion(c.comment, c.manifest).ok(), c.passes) << c.comment << " / " << c.manifest;
  }
}

TEST_F(UpdateMinisign, SignatureThatIsNotBase64NamesItself) {
  const std::string raw = maker_.sign(dir_ / "payload");  // the file itself, not its Base64
  const auto status = verify(data_, raw);
  ASSERT_FALSE(status.ok());
  const std::string& m = status.error().message;
  // The three bytes are U+FFFD, shown in place of the line feed that ends the first line, so the
  // message stays on one line.
  EXPECT_EQ(m.rfind("The signature \"untrusted comment: signature from minisign secret key\xEF\xBF\xBD", 0), 0u) << m;
  // The bytes E2 80 A6 are an ellipsis: long input is shortened in the message. The short text
  // below is quoted whole.
  EXPECT_NE(m.find("\xE2\x80\xA6\" is not valid Base64"), std::string::npos) << m;
  EXPECT_NE(m.find("the unchanged contents of the signature file"), std::string::npos) << m;

  const auto shortText = verify(data_, "not*base64");
  ASSERT_FALSE(shortText.ok());
  EXPECT_EQ(shortText.error().message,
            "The signature \"not*base64\" is not valid Base64 \xE2\x80\x94 please provide the unchanged contents of "
            "the signature file, encoded as Base64");
}

TEST_F(UpdateMinisign, GarbledSignatureFilesNeverCrash) {
  const std::string sigFile = maker_.sign(dir_ / "payload");
  // Every truncation short of the final line feed breaks the file.
  for (std::size_t n = 0; n + 1 < sigFile.size(); ++n) {
    const auto status = verify(data_, base64(sigFile.substr(0, n)));
    EXPECT_FALSE(status.ok()) << n;
  }
  EXPECT_TRUE(verify(data_, base64(sigFile.substr(0, sigFile.size() - 1))).ok());

  const auto firstNl = sigFile.find('\n');
  // Each entry spoils one aspect of the layout. "RUQ=" decodes to just "ED", a correct algorithm
  // with no key id or signature behind it. The replace calls work on copies, so sigFile stays
  // whole for the next entry.
  const std::string garbled[] = {
      "",
      "hello",
      "trusted comment: x\n" + sigFile.substr(firstNl + 1),                                 // wrong first line
      sigFile + "extra line\n",                                                             // a fifth line
      sigFile.substr(0, firstNl + 1) + "RUQ=" + sigFile.substr(sigFile.find("\ntrusted")),  // short signature line
      std::string(sigFile).replace(sigFile.find("\ntrusted comment: "), 18, "\ncomment: "),
      std::string(sigFile).replace(firstNl + 1, 2, "RX"),  // algorithm "E\x17"... not Ed/ED
  };
  for (const auto& text : garbled) {
    // The garbled text is properly Base64-encoded here, so the error must come from the minisign
    // parser and not from the outer decoding.
    const auto status = verify(data_, base64(text));
    ASSERT_FALSE(status.ok()) << text;
    EXPECT_EQ(status.error().message, kInvalidEncoding) << text;
  }
}

TEST_F(UpdateMinisign, PublicKeyFiles) {
  const std::string file = maker_.publicKeyFile();
  ASSERT_TRUE(MinisignPublicKey::parse(file).ok());
  // 152 Base64 characters stand for 112 to 114 bytes, the whole key file with its comment line.
  // The key line alone holds 42 bytes in 56 characters.
  EXPECT_EQ(maker_.publicKeyBase64().size(), 152u);

  const auto firstNl = file.find('\n');
  // The text between the first and second line feed, without either of them.
  const std::string keyLine = file.substr(firstNl + 1, file.find('\n', firstNl + 1) - firstNl - 1);
  auto raw = base64Decode(keyLine);
  ASSERT_TRUE(raw);
  std::string wrongAlg(raw->begin(), raw->end());
  // Changes the tag "Ed" to "ED", which is valid in a signature but not in a key.
  wrongAlg[1] = 'D';
  // "RWQ=" decodes to only the tag "Ed", with no key id or key after it.
  const std::string bad[] = {
      "",
      keyLine + "\n",                                         // no comment line
      "comment: x\n" + keyLine + "\n",                        // not an untrusted comment
      file.substr(0, firstNl + 1) + "RWQ=\n",                 // too short
      file.substr(0, firstNl + 1) + base64(wrongAlg) + "\n",  // "ED" is not a key algorithm
      file + "more\n",
  };
  for (const auto& text : bad) {
    const auto key = MinisignPublicKey::parse(text);
    ASSERT_FALSE(key.ok()) << text;
    EXPECT_EQ(key.error().message, kInvalidEncoding);
  }
  // As with signatures, the prefix that lacks only the final line feed is left out of the loop.
  for (std::size_t n = 0; n + 1 < file.size(); ++n) EXPECT_FALSE(MinisignPublicKey::parse(file.substr(0, n)).ok()) << n;

  // A key setting that does not decode, or decodes to something else.
  const auto data = bytesOf(data_);
  // A valid signature for the payload, so the two refusals below are down to the key setting
  // alone.
  const auto sig = maker_.signBase64(dir_ / "payload");
  EXPECT_FALSE(verifyUpdateSignature(data, sig, "%%%", "0.1.3").ok());
  const auto notAKey = verifyUpdateSignature(data, sig, base64("hello\n"), "0.1.3");
  ASSERT_FALSE(notAKey.ok());
  EXPECT_EQ(notAKey.error().message, kInvalidEncoding);
}

// Checks the key built into the program, so a build configured with a malformed key fails here
// rather than at a user's first update.
TEST(UpdateMinisignBuild, CompiledInKeyIsAMinisignKeyFile) {
  const std::string setting = build_info::kUpdatePublicKey;
  EXPECT_EQ(setting.size(), 152u);
  const auto file = base64Decode(setting);
  ASSERT_TRUE(file);
  EXPECT_TRUE(MinisignPublicKey::parse(std::string(file->begin(), file->end())).ok());
}

}  // namespace
}  // namespace pellvane::core::update
