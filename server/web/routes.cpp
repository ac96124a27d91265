/*
 * Maps HTTP requests onto the server's routes in two passes. screenRequest judges a request by
 * method, path and headers: it refuses unknown routes, encoded or doubly framed bodies, over-long
 * declared bodies, addresses over budget and picture uploads from addresses with no recent login,
 * and otherwise sets the route's body limit. routeRequest matches the route again and answers it,
 * reading and writing through context.store, whose failures become 503 replies. Logins recorded by
 * the lookup route in context.access and the store are what later admit colour changes and picture
 * uploads; restoreLogins reloads recent ones into context.access.
 */
#include "routes.h"

#include "form_data.h"
#include "pages.h"
#include "records.h"
#include "server_pictures.h"
#include "protocol/web_text.h"

#include <array>
#include <string_view>

namespace tamovox::web {

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kXml = "text/xml; charset=utf-8";

// Every path the server answers; None means no match and leads to 404 in both passes.
enum class Route {
    None,
    Home,
    Installer,
    Documentation,
    Lookup,
    ClientXml,
    ParamsXml,
    AccountPicture,
    UsbIcon,
    SharedPictureGet,
    SharedPicturePost,
    ColourPost,
    EnrolmentForm,
};

struct Match {
    Route route = Route::None;
    std::string_view capture;  // the account digits or the USB colour
};

bool isDigits(std::string_view text)
{
    // Empty text counts as not digits, so callers need no separate emptiness test.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "/users/<1 to 9 digits>/<leaf>": the digits, or an empty view.
std::string_view accountDigits(std::string_view path, std::string_view leaf)
{
    constexpr std::string_view prefix = "/users/";
    // The length test leaves room for at least one digit and the slash: "/users/20001/client.xml"
    // gives middle "20001/" and digits "20001".
    if (!path.starts_with(prefix) || !path.ends_with(leaf) || path.size() < prefix.size() + leaf.size() + 2)
        return {};
    const std::string_view middle = path.substr(prefix.size(), path.size() - prefix.size() - leaf.size());
    // A path such as "/users/20001client.xml" has no slash before the leaf and is refused.
    if (middle.back() != '/')
        return {};
    const std::string_view digits = middle.substr(0, middle.size() - 1);
    // Nine digits at most, as parseBoundedNumber accepts; "/users/1/2/client.xml" fails because
    // its digits contain a slash.
    return digits.size() <= 9 && isDigits(digits) ? digits : std::string_view();
}

Match matchRoute(std::string_view method, std::string_view path)
{
    // HEAD shares every GET route; methods other than GET, HEAD and POST match nothing.
    const bool get = method == "GET" || method == "HEAD";
    const bool post = method == "POST";
    if (get) {
        if (path == "/")
            return {Route::Home, {}};
        if (path == "/installer.php")
            return {Route::Installer, {}};
        if (path == "/FR-Tamo-Vox.php")
            return {Route::Documentation, {}};
        if (path == "/Hw7rTq2Lmc.php")
            return {Route::Lookup, {}};
        if (path == "/users/images.php")
            return {Route::AccountPicture, {}};
        if (path == "/echange/pc_img_share_get.php")
            return {Route::SharedPictureGet, {}};
        // "/usb/usb_" is 9 bytes and ".png" 4, so "/usb/usb_green.png" is 13 plus 5 bytes, and the
        // capture is the colour.
        for (std::string_view colour : {"black", "green", "red"})
            if (path.size() == 13 + colour.size() && path.starts_with("/usb/usb_") && path.ends_with(".png") &&
                path.substr(9, colour.size()) == colour)
                return {Route::UsbIcon, path.substr(9, colour.size())};
        if (const auto digits = accountDigits(path, "client.xml"); !digits.empty())
            return {Route::ClientXml, digits};
        if (const auto digits = accountDigits(path, "params.xml"); !digits.empty())
            return {Route::ParamsXml, digits};
    }
    if (post) {
        if (path == "/echange/pc_img_share_post.php")
            return {Route::SharedPicturePost, {}};
        if (path == "/users/params.php")
            return {Route::ColourPost, {}};
        if (path == "/inscription")
            return {Route::EnrolmentForm, {}};
    }
    return {};
}

// Every plain-text reply ends in a line break.
HttpResponse text(int status, const std::string& reason) { return {status, kText, reason + "\n"}; }

// What the user is told when the store could not read or write: 503, nothing changed.
std::string unavailableReason(StoreFailure failure)
{
    // None and Broken share the general message below.
    switch (failure) {
    case StoreFailure::Full: return "Le serveur ne peut rien enregistrer pour le moment : son disque est plein. Réessayez plus tard.";
    case StoreFailure::ReadOnly:
        return "Le serveur ne peut rien enregistrer pour le moment : sa base de données est en lecture seule. Réessayez plus tard.";
    case StoreFailure::Busy: return "Le serveur est occupé. Réessayez dans un instant.";
    case StoreFailure::None:
    case StoreFailure::Broken: break;
    }
    return "Le serveur ne peut pas lire ou enregistrer ses données pour le moment. Réessayez plus tard.";
}
HttpResponse unavailable(StoreFailure failure) { return text(503, unavailableReason(failure)); }
HttpResponse unavailablePage(StoreFailure failure)
{
    return {503, kHtml, errorPage("Inscription impossible pour le moment", unavailableReason(failure))};
}
HttpResponse bytes(const std::vector<std::uint8_t>& data, const char* type)
{
    // Copies the bytes into the body; shared pictures use sharedBody in routeRequest instead of
    // this copy.
    return {200, type, std::string(data.begin(), data.end())};
}

// A query value that must be given once, as a number within bounds.
std::optional<int> numberParam(const HttpRequest& request, const char* key, int low, int high)
{
    // A missing key and a key given twice are both refused, rather than one of several values
    // being picked.
    if (queryCount(request, key) != 1)
        return std::nullopt;
    return parseBoundedNumber(queryValue(request, key), low, high);
}

const char* imageType(std::span<const std::uint8_t> data)
{
    // Judges by leading signature bytes only; anything unrecognised is sent as generic bytes.
    if (data.size() >= 4 && data[0] == 0x89 && data[1] == 'P')
        return "image/png";
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8)
        return "image/jpeg";
    if (data.size() >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F')
        return "image/gif";
    if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M')
        return "image/bmp";
    return "application/octet-stream";
}

std::size_t bodyLimitOf(Route route)
{
    // Only the three POST routes take a body; every GET route gets 0, so screenRequest refuses any
    // nonzero Content-Length on them.
    switch (route) {
    case Route::SharedPicturePost: return kUploadRecordBytes;
    case Route::ColourPost: return kColourBodyLimit;
    case Route::EnrolmentForm: return kEnrolmentBodyLimit;
    default: return 0;
    }
}

HttpResponse lookup(const HttpRequest& request, RouteContext& context, std::int64_t nowMs)
{
    const std::string machine = queryValue(request, "I");
    if (queryValue(request, "S") != "2" || queryCount(request, "I") != 1 || !isMachineId(machine))
        return text(400, "lookup needs S=2 and I=<16 digits>");
    std::vector<std::uint8_t> reply;
    // Unknown and pending PCs keep the guest number as the login.
    int login = kGuestAccountNumber;
    const auto account = context.store.accountByMachine(machine);
    if (account.failure != StoreFailure::None)
        return unavailable(account.failure);  // an enrolled PC must not log in as the guest
    if (account) {
        reply = lookupReplyFor(true, account->status, account->number, account->profile.displayName);
        // Only a login the client carries on with: the update and refusal statuses end it.
        login = account->status == kStatusNormal ? account->number : 0;
    } else {
        // Only a machine without an account is checked for a waiting enrolment; a store failure
        // here also gives 503 rather than a guest reply.
        const auto pending = context.store.isPending(machine);
        if (pending.failure != StoreFailure::None)
            return unavailable(pending.failure);
        reply = *pending ? pendingLookupReply() : lookupReplyFor(false, 0, 0, "");
    }
    // Recorded in context.access first so this instance admits the address at once; the store copy
    // serves restarts and other instances sharing the store, and onLogin is told last.
    if (login != 0) {
        context.access.recordLogin(request.client, login, nowMs);
        // Kept for a restart; a failure is logged by the store and costs only that.
        (void)context.store.recordLogin(request.client, login, nowMs, nowMs - context.access.limits().admissionMs);
        if (context.onLogin)
            context.onLogin(request.client, login);
    }
    return bytes(reply, "application/octet-stream");
}

HttpResponse accountText(RouteContext& context, std::string_view digits, bool params)
{
    // The captured digits number at most nine, so parsing cannot overflow; 0 and numbers above
    // kLastAccountNumber are treated as unknown accounts.
    const auto number = parseBoundedNumber(digits, 1, kLastAccountNumber);
    if (!number)
        return text(404, "unknown account");
    const auto account = context.store.accountByNumber(*number);
    if (account.failure != StoreFailure::None)
        return unavailable(account.failure);
    if (!account)
        return text(404, "unknown account");
    // client.xml needs only the profile; params.xml also needs a stored colour, and an account
    // without one gets 404.
    if (!params)
        return {200, kXml, buildClientXml(account->profile)};
    const auto colour = context.store.colour(*number);
    if (colour.failure != StoreFailure::None)
        return unavailable(colour.failure);
    if (!colour)
        return text(404, "no parameters for this account");
    return {200, kXml, buildParamsXml(*colour)};
}

HttpResponse usbIcon(std::string_view colour)
{
    // Drawn once; served from memory.
    static const std::array<std::vector<std::uint8_t>, 3> icons = {usbIconPng(1), usbIconPng(2), usbIconPng(3)};
    // Only black, green and red arrive from matchRoute; anything other than black or green takes
    // the third icon.
    const int state = colour == "black" ? 1 : colour == "green" ? 2 : 3;
    return bytes(icons[state - 1], "image/png");
}

// Whether the address logged in within the admission time (as that account, when given): known
// here, else in the store, where another instance sharing it may have answered the lookup; what
// the store holds is kept here too. The store's failure, when it could not tell.
StoreFailure loggedInAnywhere(RouteContext& context, std::uint32_t client, std::optional<int> account, std::int64_t nowMs,
                              bool& yes)
{
    // The same test decides before and after the merge below.
    const auto here = [&] {
        return account ? context.access.loggedInAs(client, *account, nowMs) : context.access.loggedIn(client, nowMs);
    };
    // A local hit settles it without touching the store.
    if ((yes = here()))
        return StoreFailure::None;
    // Only logins since the admission cut-off are fetched; on failure yes stays false and the
    // failure is returned.
    const auto stored = context.store.loginsOf(client, nowMs - context.access.limits().admissionMs);
    if (!stored)
        return stored.failure;
    // Stored logins are merged into context.access, so the next request from this address is
    // settled locally.
    for (const StoredLogin& login : *stored)
        context.access.recordLogin(client, login.account, login.atMs);
    // The recheck still applies the account filter, since the stored logins may be for other
    // accounts than the one asked.
    yes = !stored->empty() && here();
    return StoreFailure::None;
}

HttpResponse postSharedPicture(const HttpRequest& request, RouteContext& context)
{
    // Login and rate checks were already made in screenRequest; here only the record itself is
    // judged.
    const UploadParse parsed = parseUploadRecord(request.body);
    if (!parsed.record)
        return text(400, parsed.error);
    // The same picture again changes nothing: answered before any decoding.
    const auto current = context.store.isCurrentSharedPicture(parsed.record->channel, parsed.record->data);
    if (current.failure != StoreFailure::None)
        return unavailable(current.failure);
    if (*current)
        return text(200, "OK");
    // Decoding happens only for a picture that differs from the current one.
    if (!isSharedPicture(parsed.record->data))
        return text(415, "the file is not a PNG, JPEG (at most 64 scans), BMP or GIF picture of at most 4096 x 4096");
    // The record's data only points into the request body, so a vector is built from it for the
    // store.
    const std::vector<std::uint8_t> data(parsed.record->data.begin(), parsed.record->data.end());
    if (const Written stored = context.store.setSharedPicture(parsed.record->channel, data, parsed.record->name); !stored.done)
        return unavailable(stored.failure);
    return text(200, "OK");
}

HttpResponse postColour(const HttpRequest& request, RouteContext& context, std::int64_t nowMs)
{
    // Unlike picture uploads, the login check is made here, against the account named in the
    // record: an address may change only the colour of an account it logged in as.
    const auto record = parseColourRecord(request.body);
    if (!record)
        return text(400, "colour record must be 20 bytes: 1, red, green, blue, account");
    bool loggedIn = false;
    if (const StoreFailure failure = loggedInAnywhere(context, request.client, record->account, nowMs, loggedIn);
        failure != StoreFailure::None)
        return unavailable(failure);
    if (!loggedIn)
        return text(403, "an account's colour is changed only from an address where it logged in");
    // A store failure gives 503; a write that changed nothing means no such account, 404.
    const Written stored = context.store.setColour(record->account, record->colourRef);
    if (stored.failure != StoreFailure::None)
        return unavailable(stored.failure);
    if (!stored.done)
        return text(404, "unknown account");
    return text(200, "OK");
}

HttpResponse enrolmentForm(const HttpRequest& request, RouteContext& context)
{
    // A missing Content-Type, a missing boundary and a body that does not parse all end in the
    // same 400 page.
    const std::string* type = findHeader(request, "Content-Type");
    const auto boundary = type ? formBoundary(*type) : std::nullopt;
    const std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    const auto fields = boundary ? parseFormData(body, *boundary) : std::nullopt;
    if (!fields)
        return {400, kHtml, errorPage("Inscription refusée", "Formulaire invalide ou trop volumineux.")};
    // Fields are read by name from the parsed form; the picture is the raw bytes of its form part.
    const Profile profile = profileFromFields([&](const char* name) { return formField(*fields, name); });
    const std::string picture = formField(*fields, "picture");
    const auto created = enrolAccount(context.store, profile,
                                      {reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()}, context.enrol);
    // Outcomes are tried in this order: store failure 503, waiting for the operator 200, duplicate
    // 409, other refusal 400, then the created account 200.
    if (created.failure != StoreFailure::None)
        return unavailablePage(created.failure);
    if (created.pending)
        return {200, kHtml, pendingPage(profile.displayName)};
    if (created.number == 0 || created.duplicate)
        return {created.duplicate ? 409 : 400, kHtml, errorPage("Inscription refusée", created.error)};
    return {200, kHtml, enrolledPage(created.number, profile.displayName)};
}

}  // namespace

Screening screenRequest(const HttpRequest& request, RouteContext& context, std::int64_t nowMs)
{
    // A Screening without a refusal lets the request go on, with bodyLimit as the most body bytes
    // it may carry.
    Screening screening;
    const Match match = matchRoute(request.method, request.path);
    if (match.route == Route::None) {
        screening.refusal = text(404, "not found");
        return screening;
    }
    // Nothing is ever decompressed: a small compressed body could stand for a huge one.
    if (const std::string* coding = findHeader(request, "Content-Encoding"); coding && !sameWord(trimBlanks(*coding), "identity")) {
        screening.refusal = text(415, "compressed request bodies are not accepted");
        return screening;
    }
    const std::string* transfer = findHeader(request, "Transfer-Encoding");
    // Only chunked is accepted, compared after trimming; a list of codings such as "gzip, chunked"
    // is refused.
    if (transfer && !sameWord(trimBlanks(*transfer), "chunked")) {
        screening.refusal = text(501, "only the chunked transfer coding is accepted");
        return screening;
    }
    // Two lengths for one body: whichever the server went by, a proxy or the client may go by the
    // other, and a body charged for one byte could grow to its route's limit.
    if (transfer && findHeader(request, "Content-Length")) {
        screening.refusal = text(400, "a request has a Content-Length or a Transfer-Encoding, not both");
        // The connection is closed too, since the rest of the stream cannot be framed with any
        // certainty.
        screening.refusal->close = true;
        return screening;
    }
    const std::size_t limit = bodyLimitOf(match.route);
    if (const std::string* length = findHeader(request, "Content-Length")) {
        const std::string_view digits = trimBlanks(*length);
        // Twelve digits at most keep stoull far from overflow; a GET with "Content-Length: 5"
        // meets a limit of 0 and gets 413, while "0" passes.
        if (!isDigits(digits) || digits.size() > 12 || std::stoull(std::string(digits)) > limit) {
            // The enrolment form gets an HTML page for the browser, other routes plain text.
            screening.refusal = match.route == Route::EnrolmentForm
                                    ? HttpResponse{413, kHtml, errorPage("Inscription refusée",
                                                                         "Le formulaire dépasse 8 Mo : choisissez une photo plus légère.")}
                                    : text(413, "the request body is larger than this request allows");
            return screening;
        }
    }
    // Set only once the declared length, if any, has passed.
    screening.bodyLimit = limit;
    const std::uint32_t client = request.client;
    switch (match.route) {
    case Route::Lookup:
        // Each budget is spent per client address; running out gives 429.
        if (!context.access.spend(Budget::Lookup, client, nowMs))
            screening.refusal = text(429, "too many lookups from this address, try again in a minute");
        break;
    case Route::EnrolmentForm:
        if (!context.access.spend(Budget::Enrolment, client, nowMs))
            screening.refusal = {429, kHtml,
                                 errorPage("Inscription refusée", "Trop d'inscriptions depuis cette adresse ; réessayez plus tard.")};
        break;
    case Route::SharedPicturePost: {
        // Login is checked before the budget is spent, so an address that never logged in cannot
        // use up the picture budget.
        bool loggedIn = false;
        if (const StoreFailure failure = loggedInAnywhere(context, client, std::nullopt, nowMs, loggedIn);
            failure != StoreFailure::None)
            screening.refusal = unavailable(failure);
        else if (!loggedIn)
            screening.refusal = text(403, "pictures are taken only from an address where a client logged in");
        else if (!context.access.spend(Budget::SharedPicture, client, nowMs))
            screening.refusal = text(429, "one picture per 10 seconds from an address");
        break;
    }
    // Other routes spend no budget here; colour posts are checked per account in postColour.
    default:
        break;
    }
    return screening;
}

HttpResponse routeRequest(const HttpRequest& request, RouteContext& context, std::int64_t nowMs)
{
    // The route is matched again from method and path; nothing from screenRequest is carried over.
    const Match match = matchRoute(request.method, request.path);
    switch (match.route) {
    case Route::None:
        return text(404, "not found");
    case Route::Home:
        return {200, kHtml, homePage()};
    case Route::Installer:
        return {200, kHtml, installerPage()};
    case Route::Documentation:
        return {200, kHtml, documentationPage()};
    case Route::Lookup:
        return lookup(request, context, nowMs);
    case Route::ClientXml:
        return accountText(context, match.capture, false);
    case Route::ParamsXml:
        return accountText(context, match.capture, true);
    case Route::AccountPicture: {
        // N=2 the speaker's picture, N=1 a member's: the same stored portrait.
        const auto number = numberParam(request, "F", 1, kLastAccountNumber);
        if (!number || !numberParam(request, "N", 1, 2))
            return text(400, "images.php needs F=<account> and N=1 or N=2");
        const auto png = context.store.picture(*number);
        if (png.failure != StoreFailure::None)
            return unavailable(png.failure);
        return png ? bytes(*png, "image/png") : text(404, "no picture for this account");
    }
    case Route::UsbIcon:
        return usbIcon(match.capture);
    case Route::SharedPictureGet: {
        // N must be exactly 1, and the channel must lie between kFirstSharedChannel and
        // kLastSharedChannel.
        const auto channel = numberParam(request, "F", kFirstSharedChannel, kLastSharedChannel);
        if (!channel || !numberParam(request, "N", 1, 1))
            return text(400, "pc_img_share_get.php needs F=<channel 1-10> and N=1");
        // Every reply of one picture sends the same buffer; no copy per request.
        const auto picture = context.store.sharedPicture(*channel);
        if (picture.failure != StoreFailure::None)
            return unavailable(picture.failure);
        if (!picture)
            return text(404, "no shared picture on this channel");
        HttpResponse reply(200, imageType(picture->data), {});
        // Aliasing constructor: the response shares ownership of the stored picture while pointing
        // at its data, so the bytes live as long as any reply holding them.
        reply.sharedBody = std::shared_ptr<const std::vector<std::uint8_t>>(picture.picture, &picture->data);
        return reply;
    }
    case Route::SharedPicturePost:
        return postSharedPicture(request, context);
    case Route::ColourPost:
        return postColour(request, context, nowMs);
    case Route::EnrolmentForm:
        return enrolmentForm(request, context);
    }
    // Reached only for a Route value outside the enumerators.
    return text(404, "not found");
}

std::vector<StoredLogin> keptLogins(RouteContext& context, std::int64_t nowMs)
{
    // A store failure yields an empty list rather than an error, so restoring then starts with no
    // logins.
    auto logins = context.store.loginsSince(nowMs - context.access.limits().admissionMs);
    return logins ? std::move(*logins.value) : std::vector<StoredLogin>();
}

std::size_t restoreLogins(RouteContext& context, std::int64_t nowMs)
{
    const std::vector<StoredLogin> logins = keptLogins(context, nowMs);
    // Each stored login keeps its stored time rather than now.
    for (const StoredLogin& login : logins)
        context.access.recordLogin(login.address, login.account, login.atMs);
    // The number of logins restored, 0 after a store failure too.
    return logins.size();
}

}  // namespace tamovox::web
