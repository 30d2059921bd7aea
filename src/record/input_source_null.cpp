#include "record/input_source.h"

namespace tavrel {

namespace {

// A platform without a desktop to watch: every start says why.
class NullInputSource final : public InputSource {
public:
    using InputSource::InputSource;
    std::optional<std::string> Start(std::string_view) override {
        return "this build of tavrel records only on X11, and it was built without it";
    }
    void Stop() override {}
    void CatchUp() override {}
    std::string Where() const override { return {}; }
};

}  // namespace

std::unique_ptr<InputSource> MakeInputSource(QObject* parent) {
    return std::make_unique<NullInputSource>(parent);
}

bool IsKeysymName(std::string_view name) {
    return !name.empty();
}

}  // namespace tavrel
