// The extension blocks a frame carries before its image: graphic control, plain text, comment
// and application extensions, with the registries that pick a class for each label read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/GIFImage.h"

namespace q {

inline constexpr uint8_t bsPlainTextExtension = 0x01;
inline constexpr uint8_t bsGraphicControlExtension = 0xF9;
inline constexpr uint8_t bsCommentExtension = 0xFE;
inline constexpr uint8_t bsApplicationExtension = 0xFF;

class TGIFExtension;

// A class reference of the extension family: its name, its instance maker and its refinement.
struct TGIFExtensionClassInfo;
using TGIFExtensionClass = const TGIFExtensionClassInfo*;
struct TGIFExtensionClassInfo {
    const char* Name;
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* Frame);
    // Reads on from the stream to choose a more precise class; answers Self when there is none,
    // nullptr when no class fits.
    TGIFExtensionClass (*RefineClass)(TGIFExtensionClass Self, TStream& Stream);
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* Frame);
    int RequiredVersion() const override { return gv89a; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    virtual uint8_t ExtensionLabel() const = 0;
    virtual TGIFExtensionClass ClassType() const = 0;
    TGIFSubImage* Frame() const { return FFrame; }

protected:
    TGIFSubImage* FFrame;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    static TGIFExtensionClass StaticClass();
    explicit TGIFGraphicControlExtension(TGIFSubImage* Frame);
    ~TGIFGraphicControlExtension() override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    uint8_t ExtensionLabel() const override { return bsGraphicControlExtension; }
    TGIFExtensionClass ClassType() const override { return StaticClass(); }

    bool Transparent() const { return (PackedFields & 0x01) != 0; }
    void SetTransparent(bool Value);
    bool UserInput() const { return (PackedFields & 0x02) != 0; }
    void SetUserInput(bool Value);
    int Disposal() const { return (PackedFields >> 2) & 0x07; }
    void SetDisposal(int Value);
    int TransparentColorIndex() const { return TransparentIndex; }
    void SetTransparentColorIndex(int Value);

    // The six bytes of the block body as stored.
    uint8_t BlockSize = 4;
    uint8_t PackedFields = 0;
    uint16_t Delay = 0;
    uint8_t TransparentIndex = 0;
    uint8_t Terminator = 0;
};

class TGIFTextExtension : public TGIFExtension {
public:
    static TGIFExtensionClass StaticClass();
    using TGIFExtension::TGIFExtension;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    uint8_t ExtensionLabel() const override { return bsPlainTextExtension; }
    TGIFExtensionClass ClassType() const override { return StaticClass(); }

    uint8_t BlockSize = 12;
    uint16_t GridLeft = 0;
    uint16_t GridTop = 0;
    uint16_t GridWidth = 0;
    uint16_t GridHeight = 0;
    uint8_t CellWidth = 0;
    uint8_t CellHeight = 0;
    uint8_t TextFGColorIndex = 0;
    uint8_t TextBGColorIndex = 0;
    std::vector<std::string> Text;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    static TGIFExtensionClass StaticClass();
    using TGIFExtension::TGIFExtension;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    uint8_t ExtensionLabel() const override { return bsCommentExtension; }
    TGIFExtensionClass ClassType() const override { return StaticClass(); }

    std::vector<std::string> Text;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    static TGIFExtensionClass StaticClass();
    using TGIFExtension::TGIFExtension;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    uint8_t ExtensionLabel() const override { return bsApplicationExtension; }
    virtual void WriteAppData(TStream& Stream) = 0;
    virtual void ReadAppData(TStream& Stream) = 0;

    // Application identifier (8 bytes) and authentication code (3 bytes).
    std::array<uint8_t, 11> Identifier{};
    void SetIdentifier(const char* Text);
};

// One data sub-block kept byte for byte.
struct TGIFBlock {
    std::vector<uint8_t> Data;
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    static TGIFExtensionClass StaticClass();
    using TGIFApplicationExtension::TGIFApplicationExtension;
    TGIFExtensionClass ClassType() const override { return StaticClass(); }
    void WriteAppData(TStream& Stream) override;
    void ReadAppData(TStream& Stream) override;

    std::vector<TGIFBlock> RawBlocks;
};

// The loop extension (NETSCAPE2.0 and ANIMEXTS1.0).
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    static TGIFExtensionClass StaticClass();
    explicit TGIFAppExtNSLoop(TGIFSubImage* Frame);
    TGIFExtensionClass ClassType() const override { return StaticClass(); }
    void WriteAppData(TStream& Stream) override;
    void ReadAppData(TStream& Stream) override;

    uint16_t RepeatCount = 0;
    uint32_t BufferingSize = 0;
};

// Registries searched from the last registered entry back.
void RegisterExtension(uint8_t Label, TGIFExtensionClass Class);
TGIFExtensionClass FindExtension(uint8_t Label);
void RegisterAppExtension(const std::array<uint8_t, 11>& Identifier, TGIFExtensionClass Class);
TGIFExtensionClass FindAppExtension(const std::array<uint8_t, 11>& Identifier);

}  // namespace q
