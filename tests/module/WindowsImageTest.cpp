// The Windows module as the host reads it from the file: the export directory, the resources, and
// the DLLs it needs at load.

#ifdef _WIN32

#include "tests/module/ModuleHarness.h"
#include "tests/module/PeImage.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <string>

using namespace harness;

namespace {

// Climbs from this source file through tests/module and tests to the root of the tree, then down
// to entry/resources, so the sources must still be at their compile-time path when the test runs.
const std::filesystem::path resources =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "entry/resources";

PeImage moduleImage() { return PeImage(readFile(NOTEWARDEN_MODULE_PATH)); }

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, and plain char may be signed.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

TEST(WindowsImage, ExportsOnlyMpGetFactoryAsOrdinalOneUnderTheModuleName) {
    const PeImage image = moduleImage();
    ASSERT_TRUE(image.isPe64());
    EXPECT_EQ(image.exportName(), "Notewarden.ovm");
    const auto exports = image.exports();
    // Stops here on any other count, since the checks below index exports[0].
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].name, "MP_GetFactory");
    EXPECT_EQ(exports[0].ordinal, 1u);
}

TEST(WindowsImage, CarriesTheDescriptionByteForByteAsGmpxmlOne) {
    const auto description = moduleImage().resource(u"GMPXML", 1u, 1033);
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(*description, readFile(resources / "Notewarden.xml"));
}

TEST(WindowsImage, CarriesAManifestAskingToRunAsInvoker) {
    // Type 24 is RT_MANIFEST, and id 2 is the one Windows looks up for a DLL's own manifest.
    const auto manifest = moduleImage().resource(24u, 2u, 1033);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_THAT(*manifest, testing::HasSubstr("level=\"asInvoker\""));
    EXPECT_THAT(*manifest, testing::HasSubstr("uiAccess=\"false\""));
}

TEST(WindowsImage, ImportsOnlyTheSystemsOwnDlls) {
    const auto imports = moduleImage().imports();
    // An empty list would let the loop below pass without checking a name.
    ASSERT_FALSE(imports.empty());
    for (const std::string& name : imports) {
        // Windows ignores case in DLL names, so KERNEL32.dll and kernel32.dll must both match.
        EXPECT_THAT(lowercase(name), testing::AnyOf("kernel32.dll", "user32.dll", "msvcrt.dll")) << name;
    }
}

#endif
