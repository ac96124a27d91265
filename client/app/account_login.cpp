#include "account_login.h"

#include "client/core/lifecycle_log.h"
#include "client/core/main_thread_jobs.h"
#include "client/core/message_box.h"
#include "client/core/shared_state.h"
#include "client/core/text_field.h"
#include "client/mainwindow/main_window.h"
#include "client/mainwindow/texts.h"
#include "client/web/account_fetch.h"
#include "client/web/web_worker.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <memory>
#include <optional>

namespace tamovox {

namespace {

constexpr const char* kGuestText =
    "Bonjour. Ce matériel n'est pas incrit\nsur le réseau social Tamo-Vox pour PC.\n"
    "Merci de prendre connaissance des\nconditions d'utilisation sur le site.\n";
constexpr const char* kGuestClosing = "Au plaisir de vous entendre sur nos ondes.";
constexpr const char* kGuestSignature = "L'équipe Tamo-Vox";
constexpr int kMaxGreetingNameChars = 30;  // wide characters, terminator included
constexpr int kEndCheckMs = 100;

// The fetch on the web worker, the main thread's events going on meanwhile. None when the
// program ends first or the worker refuses the job.
std::optional<AccountFetch> awaitFetch(int number, FetchKind kind)
{
    struct Pending {
        std::optional<AccountFetch> result;
        QEventLoop* loop = nullptr;  // main thread only
    };
    auto pending = std::make_shared<Pending>();
    const std::string machineId = shared().identity.machineId;
    const std::string version = shared().identity.clientVersion;
    const bool queued = runOnWebWorker([pending, number, kind, machineId, version] {
        AccountFetch fetch = fetchAccount(number, kind, machineId, version);
        postToMainThread([pending, fetch = std::move(fetch)] {
            pending->result = fetch;
            if (pending->loop)
                pending->loop->quit();
        });
    });
    if (!queued)
        return std::nullopt;
    QEventLoop loop;
    pending->loop = &loop;
    QTimer endCheck;  // the destroy handling only sets a flag before the main loop runs
    QObject::connect(&endCheck, &QTimer::timeout, &loop, [&loop] {
        if (quitPosted())
            loop.quit();
    });
    endCheck.start(kEndCheckMs);
    while (!pending->result && !quitPosted())
        loop.exec();
    pending->loop = nullptr;
    return pending->result;
}

void openPage(const std::string& path)
{
    const QString url = QString::fromStdString(webBaseUrl() + path);
    logDiagnostic("open page: " + url.toStdString());
    QDesktopServices::openUrl(QUrl(url));
}

void setWindowEnabled(bool enabled)
{
    if (MainWindow* window = mainWindow())
        window->setEnabled(enabled);
}

void handleLookup(const LookupReply& reply)
{
    Identity& id = shared().identity;
    setAccountNumber(static_cast<std::uint16_t>(reply.number));
    std::memcpy(id.lookupName, reply.name, sizeof id.lookupName);
    id.lookupName[kLookupNameBytes] = '\0';
    logDiagnostic("account number: " + std::to_string(id.accountNumber.load()));

    if (id.accountNumber == kGuestAccountNumber) {
        const std::string text = std::string(kGuestText) + webBaseUrl() + "/\n\n" + kGuestClosing + "\n" + kGuestSignature;
        showMessageBox(mainWindow(), QString::fromUtf8(text), "Information du Superviseur", BoxIcon::Warning);
        openPage("/");
        setWindowEnabled(true);
    }
    const std::string message = joinLookupLines(reply);
    const QString messageText = QString::fromUtf8(message.data(), static_cast<qsizetype>(utf8BoundaryPrefix(message, message.size())));
    switch (reply.status) {
    case kLookupUnknownPc:
        setWindowEnabled(false);
        showMessageBox(mainWindow(), messageText, "Votre PC Windows est inconnu\n", BoxIcon::Question);
        setWindowEnabled(true);
        break;
    case kLookupUpdateRequired:
    case kLookupRefused:
    case kLookupClosed:
        setWindowEnabled(false);
        showMessageBox(mainWindow(), messageText, QString::fromUtf8("Le programme va s'arrêter\n"), BoxIcon::Question);
        if (reply.status == kLookupUpdateRequired)
            openPage(kInstallerPage);
        setWindowEnabled(true);
        logDiagnostic("lookup status " + std::to_string(reply.status) + ": the program ends");
        if (MainWindow* window = mainWindow())
            window->destroyWindow();
        break;
    default: {
        std::string name = windows1252ToUtf8(id.lookupName);
        if (QString::fromUtf8(name).size() + 1 > kMaxGreetingNameChars)
            name.clear();
        const std::string greeting = greetingText(name);
        copyTextField(shared().appearance.statusText, sizeof shared().appearance.statusText, greeting);
        panelInputChanged(kPanelStatusBox);
        logDiagnostic("greeting: " + greeting);
        break;
    }
    }
}

void storeOwnProfile(const ProfileTexts& profile)
{
    Identity& id = shared().identity;
    std::memcpy(id.profileFirstName, profile.firstName, sizeof id.profileFirstName);
    std::memcpy(id.profileNickname, profile.nickname, sizeof id.profileNickname);
    std::memcpy(id.profileCity, profile.city, sizeof id.profileCity);
    std::memcpy(id.profilePhrase, profile.phrase, sizeof id.profilePhrase);
    std::memcpy(id.profileDay, profile.day, sizeof id.profileDay);
    std::memcpy(id.profileEmail, profile.email, sizeof id.profileEmail);
    std::memcpy(id.profileFolder, profile.folder, sizeof id.profileFolder);
    logDiagnostic(std::string("own profile: ") + id.profileFirstName + " | " + id.profileNickname + " | " +
                  id.profileCity + " | " + id.profilePhrase + " | " + id.profileDay + " | " + id.profileEmail +
                  " | " + id.profileFolder);
}

void storeBackgroundColour(std::uint32_t colour)
{
    shared().appearance.backgroundColour = colour;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X", colour);
    logDiagnostic(std::string("background colour: ") + hex);
}

}  // namespace

void fetchAccountAtStartUp()
{
    const std::optional<AccountFetch> lookup = awaitFetch(0, FetchKind::Lookup);
    if (lookup && lookup->http.hasBody())
        handleLookup(lookup->lookup);
    if (quitPosted())
        return;  // the lookup closed the program, or the user did
    const int number = shared().identity.accountNumber;
    const std::optional<AccountFetch> own = awaitFetch(number, FetchKind::OwnProfile);
    if (own && own->http.hasBody())
        storeOwnProfile(own->profile);
    const std::optional<AccountFetch> params = quitPosted() ? std::nullopt : awaitFetch(number, FetchKind::Params);
    if (!params)
        return;
    if (params->http.hasBody())
        storeBackgroundColour(params->backgroundColour);
    // No content: a status other than 200 or an empty body. A server out of reach says nothing.
    if (params->http.noContent()) {
        setWindowEnabled(false);
        showMessageBox(mainWindow(),
                       QString::fromUtf8("Aucun paramètre n'a été trouvé sur votre compte\n"
                                         "les paramètres par défaut seront utilisés."),
                       QString::fromUtf8("Acquisition des paramètres"), BoxIcon::None);
        setWindowEnabled(true);
    }
}

}  // namespace tamovox
