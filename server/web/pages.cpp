/*
 * Builds the site's HTML pages as strings. Each public function fills a body and wraps it in
 * layout, which adds the shared head, inline style, header and navigation. Text from users or
 * callers goes through htmlEscape, while fixed markup and the arguments to field are inserted as
 * they are. The home page's form posts multipart data to /inscription, and its script checks the
 * picture's size against kMaxFormPictureBytes before sending. Pages hold no state.
 */
#include "pages.h"

#include "records.h"

namespace tamovox::web {

namespace {

// Inlined into every page's style element, so a page needs no second request for its look. The raw
// string's css delimiter lets the quotes inside stand unescaped.
constexpr const char* kStyle = R"css(
body { font-family: "Liberation Sans", "DejaVu Sans", sans-serif; background: #10141c; color: #e8e8e8; margin: 0; }
header { background: #000; border-bottom: 3px solid #ffd400; padding: 14px 28px; }
header h1 { color: #ffd400; margin: 0; font-size: 28px; letter-spacing: 2px; }
header p { margin: 4px 0 0; color: #bbb; }
nav a { color: #ffd400; margin-right: 18px; text-decoration: none; }
main { max-width: 760px; margin: 24px auto; padding: 0 20px; }
section { background: #1b2230; border: 1px solid #2e3a50; border-radius: 10px; padding: 18px 24px; margin-bottom: 20px; }
h2 { color: #ffd400; margin-top: 0; font-size: 20px; }
label { display: block; margin: 10px 0 4px; font-weight: bold; }
input[type=text], input[type=email] { width: 100%; box-sizing: border-box; padding: 7px; border-radius: 5px;
  border: 1px solid #45536b; background: #0e121a; color: #fff; font-size: 15px; }
.row { display: flex; gap: 16px; } .row > div { flex: 1; }
small { display: block; margin-top: 3px; color: #9aa5b8; }
button { display: block; margin-top: 16px; background: #ffd400; color: #000; border: 0; border-radius: 6px; padding: 10px 22px;
  font-weight: bold; font-size: 16px; cursor: pointer; }
.ok { border-color: #2f8f4a; } .error { border-color: #b03030; }
code { background: #0e121a; padding: 1px 5px; border-radius: 4px; }
.refused { color: #ff8080; font-weight: bold; }
)css";

// Only the title is escaped here. The body goes in as given, so callers escape any outside text
// they put in it, as enrolledPage, pendingPage and errorPage do.
std::string layout(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + htmlEscape(title) +
           "</title>\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           // No icon to fetch: a browser's request for /favicon.ico would only meet a 404.
           "<link rel=\"icon\" href=\"data:,\">\n<style>" + kStyle +
           "</style>\n</head>\n<body>\n<header><h1>TAMO-VOX</h1><p>Réseau de téléphonie de loisir pour PC</p>\n"
           "<nav><a href=\"/\">Inscription</a><a href=\"/installer.php\">Installer</a>"
           "<a href=\"/FR-Tamo-Vox.php\">Documentation</a></nav></header>\n<main>\n" +
           body + "\n</main>\n</body>\n</html>\n";
}

// Arguments go into the markup unescaped, so callers pass only fixed text. The label's for and the
// input's id share the name, which links the label to its field. field("machine_id", ..., true,
// "[0-9]{16}", 16) gives an input with required, pattern and maxlength="16".
std::string field(const char* name, const char* label, const char* hint, bool required = false,
                  const char* pattern = nullptr, int maxLength = 0)
{
    std::string html = std::string("<label for=\"") + name + "\">" + label + "</label>\n<input type=\"text\" id=\"" +
                       name + "\" name=\"" + name + "\"";
    if (required)
        html += " required";
    if (pattern)
        html += std::string(" pattern=\"") + pattern + "\"";
    if (maxLength > 0)
        html += " maxlength=\"" + std::to_string(maxLength) + "\"";
    html += ">\n";
    // A null hint and an empty hint both add no small element.
    if (hint && *hint)
        html += std::string("<small>") + hint + "</small>\n";
    return html;
}

}  // namespace

std::string homePage()
{
    // multipart/form-data lets the file input send the picture's bytes together with the text
    // fields. The script hides any earlier refusal on each submit. It shows the size in MB with a
    // decimal comma: a 12,300,000-byte picture is over 8,000,000 and reads "12,3 Mo". The
    // machine_id field needs exactly 16 digits before the browser sends the form.
    std::string form =
        "<section>\n<h2>Inscrire un PC sur le réseau</h2>\n"
        "<p>Chaque PC est reconnu par son identifiant de 16 chiffres. Le client Tamo-Vox l'affiche avec la commande "
        "<code>tamovox --print-machine-id</code>. Un PC non inscrit se connecte comme invité.</p>\n"
        "<form method=\"post\" action=\"/inscription\" enctype=\"multipart/form-data\">\n" +
        field("machine_id", "Identifiant du PC", "16 chiffres, par exemple 0000000305441741.", true, "[0-9]{16}", 16) +
        field("name", "Nom affiché", "24 caractères au plus : il apparaît dans le message d'accueil.", true, nullptr, 24) +
        "<div class=\"row\"><div>\n" + field("first_name", "Prénom", "", false, nullptr, 40) + "</div><div>\n" +
        field("nickname", "Pseudo", "", false, nullptr, 40) + "</div></div>\n<div class=\"row\"><div>\n" +
        field("city", "Ville", "", false, nullptr, 40) + "</div><div>\n" +
        field("email", "Courriel", "", false, nullptr, 80) + "</div></div>\n" +
        field("phrase", "Votre phrase", "Affichée sous votre photo quand vous parlez.", false, nullptr, 80) +
        "<label for=\"picture\">Photo</label>\n<input type=\"file\" id=\"picture\" name=\"picture\" "
        "accept=\"image/png,image/jpeg\">\n<small>PNG ou JPEG de 8 Mo au plus ; réduite à 240 x 240 pixels au plus. "
        "Sans photo, un portrait est dessiné pour vous.</small>\n"
        "<p id=\"picture-refused\" class=\"refused\" hidden></p>\n"
        "<button type=\"submit\">Créer le compte</button>\n</form>\n</section>\n"
        // A picture over the limit is refused here, before minutes of upload end in a refusal.
        "<script>\ndocument.querySelector('form').addEventListener('submit', function (event) {\n"
        "  var picture = document.getElementById('picture').files[0];\n"
        "  var refused = document.getElementById('picture-refused');\n"
        "  refused.hidden = true;\n"
        "  if (picture && picture.size > " + std::to_string(kMaxFormPictureBytes) + ") {\n"
        "    event.preventDefault();\n"
        "    refused.textContent = 'Photo trop volumineuse : elle pèse ' + (picture.size / 1e6).toFixed(1).replace('.', ',') +\n"
        "      ' Mo, et 8 Mo au plus sont acceptés. Choisissez une photo plus légère.';\n"
        "    refused.hidden = false;\n"
        "  }\n"
        "});\n</script>\n"
        "<section>\n<h2>Conditions d'utilisation</h2>\n<p>Le réseau est réservé à la conversation de loisir. "
        "Soyez courtois sur les canaux, ne monopolisez pas la parole et ne partagez que des images que vous avez "
        "le droit de diffuser.</p>\n</section>";
    // The page title is escaped in layout, and the form markup goes in as written.
    return layout("Tamo-Vox - Inscription", form);
}

std::string installerPage()
{
    // Fixed text only, so nothing here needs escaping.
    return layout("Tamo-Vox - Installer",
                  "<section>\n<h2>Installer le client Tamo-Vox</h2>\n"
                  "<p>Votre version du client doit être mise à jour pour rester sur le réseau.</p>\n<ol>\n"
                  "<li>Sous Debian, installez le paquet <code>tamovox</code> que fournit l'opérateur du réseau : "
                  "<code>sudo apt install ./tamovox_<i>version</i>_amd64.deb</code>, ou "
                  "<code>sudo apt update &amp;&amp; sudo apt install tamovox</code> depuis son dépôt. "
                  "Une version plus récente remplace l'ancienne ; vos réglages sont gardés.</li>\n"
                  "<li>Relancez Tamo-Vox depuis le menu des applications.</li>\n"
                  "<li>Les serveurs du réseau sont dans <code>/etc/tamovox/client.conf</code> ; les vôtres, si "
                  "besoin, dans <code>~/.config/tamovox/client.conf</code> (<code>man tamovox</code>).</li>\n</ol>\n"
                  "</section>");
}

std::string documentationPage()
{
    return layout("Tamo-Vox - Documentation",
                  "<section>\n<h2>Utiliser Tamo-Vox</h2>\n<ul>\n"
                  "<li><b>Parler</b> : maintenez la barre d'espace (ou le bouton de l'adaptateur USB) et parlez ; "
                  "relâchez pour écouter.</li>\n"
                  "<li><b>Canaux</b> : onze canaux, de 0 « Bienvenue » à 10 ; les flèches du clavier changent de "
                  "canal.</li>\n"
                  "<li><b>Voyants</b> : TX-RX s'allume en émission, HTTPS montre les échanges avec ce site.</li>\n"
                  "<li><b>Profil</b> : la photo, le prénom, la ville et la phrase de la personne qui parle "
                  "s'affichent sur la fenêtre principale.</li>\n"
                  "<li><b>Couleur de fond</b> : le bouton PARAMS la change ; elle est gardée sur votre compte.</li>\n"
                  "<li><b>Quitter</b> : touche Échap ou la croix rouge. Sans activité, le programme se ferme "
                  "de lui-même.</li>\n</ul>\n</section>");
}

// The display name comes from the user and is escaped. The number is an int rendered by
// std::to_string, so it needs no escaping.
std::string enrolledPage(int number, const std::string& displayName)
{
    return layout("Tamo-Vox - Compte créé",
                  "<section class=\"ok\">\n<h2>Compte créé</h2>\n<p>Bienvenue " + htmlEscape(displayName) +
                      " ! Votre numéro de compte est <b>" + std::to_string(number) +
                      "</b>.</p>\n<p>Redémarrez le client Tamo-Vox : il vous saluera par votre nom.</p>\n</section>");
}

// The display name is escaped, just as on the page for an enrolled account.
std::string pendingPage(const std::string& displayName)
{
    return layout("Tamo-Vox - Inscription reçue",
                  "<section class=\"ok\">\n<h2>Inscription reçue</h2>\n<p>Merci " + htmlEscape(displayName) +
                      " ! Votre demande attend la validation de l'administrateur du réseau.</p>\n"
                      "<p>D'ici là, le client Tamo-Vox se connecte comme invité.</p>\n</section>");
}

std::string errorPage(const std::string& title, const std::string& reason)
{
    // The title is escaped twice over: once by layout for the title element and once here for the
    // h2, each in its own place. The reason is escaped here as well.
    return layout("Tamo-Vox - " + title, "<section class=\"error\">\n<h2>" + htmlEscape(title) + "</h2>\n<p>" +
                                             htmlEscape(reason) +
                                             "</p>\n<p><a href=\"/\" style=\"color:#ffd400\">Retour</a></p>\n</section>");
}

}  // namespace tamovox::web
