#include "service/certificate.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace quillore::service {
namespace {

using testing::ReadFile;
using testing::TempFolder;

// The temporary folders' names begin with this.
constexpr char kFolderPrefix[] = "quillore-cert-";

TEST(MakeSelfSignedCertificate, MakesAPairThatFits) {
  CertificatePair pair;
  std::string error;
  ASSERT_TRUE(MakeSelfSignedCertificate(pair, error)) << error;
  EXPECT_EQ(pair.certificatePem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_EQ(pair.keyPem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_TRUE(CertificateFitsKey(pair, error)) << error;
}

TEST(CertificateFitsKey, RefusesAKeyOfAnotherCertificateAndGarbage) {
  CertificatePair first, second;
  std::string error;
  ASSERT_TRUE(MakeSelfSignedCertificate(first, error));
  ASSERT_TRUE(MakeSelfSignedCertificate(second, error));
  EXPECT_FALSE(CertificateFitsKey({first.certificatePem, second.keyPem}, error));
  EXPECT_NE(error.find("does not belong"), std::string::npos);
  EXPECT_FALSE(CertificateFitsKey({"not a certificate", first.keyPem}, error));
  EXPECT_FALSE(CertificateFitsKey({first.certificatePem, "not a key"}, error));
}

TEST(LoadOrMakeCertificate, MakesThePairOnceAndKeepsTheKeyPrivate) {
  TempFolder folder(kFolderPrefix);
  const std::string directory = folder.Path() + "/data/quillore";
  CertificatePair pair;
  bool made = false;
  std::string error;
  ASSERT_TRUE(LoadOrMakeCertificate("", "", directory, pair, made, error)) << error;
  EXPECT_TRUE(made);
  struct stat info;
  ASSERT_EQ(stat((directory + "/ocrd-key.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(directory + "/ocrd-cert.pem"), pair.certificatePem);

  CertificatePair again;
  ASSERT_TRUE(LoadOrMakeCertificate("", "", directory, again, made, error)) << error;
  EXPECT_FALSE(made); // the second start reuses the pair
  EXPECT_EQ(again.certificatePem, pair.certificatePem);
  EXPECT_EQ(again.keyPem, pair.keyPem);
}

TEST(LoadOrMakeCertificate, ReadsGivenFilesAndFailsClearly) {
  TempFolder folder(kFolderPrefix);
  CertificatePair pair, loaded;
  bool made = false;
  std::string error;
  ASSERT_TRUE(MakeSelfSignedCertificate(pair, error));
  const std::string cert = folder.Path() + "/c.pem";
  const std::string key = folder.Path() + "/k.pem";
  std::ofstream(cert) << pair.certificatePem;
  std::ofstream(key) << pair.keyPem;
  ASSERT_TRUE(LoadOrMakeCertificate(cert, key, "", loaded, made, error)) << error;
  EXPECT_FALSE(made);
  EXPECT_EQ(loaded.keyPem, pair.keyPem);

  EXPECT_FALSE(LoadOrMakeCertificate(cert, "", "", loaded, made, error)); // only one of the two
  EXPECT_NE(error.find("--cert and --key"), std::string::npos);
  EXPECT_FALSE(LoadOrMakeCertificate(cert, folder.Path() + "/missing.pem", "", loaded, made, error));
  EXPECT_NE(error.find("missing.pem"), std::string::npos);
  EXPECT_FALSE(LoadOrMakeCertificate(key, cert, "", loaded, made, error)); // swapped
}

} // namespace
} // namespace quillore::service
