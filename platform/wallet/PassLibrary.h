#pragma once
// The wallet's pass library as the home screen uses it: whether it exists,
// and suppressing the automatic presentation of passes while the screen
// shows. There is no wallet on Linux, so the library reports itself
// unavailable unless a test configures it. Main thread only.
#include <functional>
#include <optional>

namespace platform::wallet {

// Results of a suppression request, with the platform's raw values.
enum class SuppressionResult : int { notSupported = 0, alreadyPresenting = 1, denied = 2, cancelled = 3, success = 4 };

using SuppressionToken = unsigned long long;

class PassLibrary {
public:
    static bool isPassLibraryAvailable();
    static bool isSuppressingAutomaticPassPresentation();
    // Asks for suppression; `completion` receives the raw result code on the
    // main queue. The token ends the suppression later.
    static SuppressionToken requestAutomaticPassPresentationSuppression(std::function<void(int result)> completion);
    static void endAutomaticPassPresentationSuppression(SuppressionToken token);

    // Test configuration: availability, whether suppression is already
    // active, and the result code the next requests report.
    struct Configuration {
        bool available = false;
        bool suppressing = false;
        int resultCode = static_cast<int>(SuppressionResult::success);
    };
    static void configure(const Configuration& configuration);
    static Configuration configuration();
    // Requests made and suppressions ended since the last configure().
    static int requestCount();
    static std::optional<SuppressionToken> lastEndedToken();
};

} // namespace platform::wallet
