// Tamo-Vox, the push-to-talk client of a leisure telephony voice network.
#include "skin_folder.h"
#include "startup.h"
#include "toolkit_language.h"
#include "client/core/config.h"
#include "client/core/config_file.h"
#include "client/platform/machine_identity.h"
#include "protocol/version.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <vector>

namespace {

void printUsage()
{
    std::printf(
        "usage : tamovox [--print-machine-id] [options de Qt, comme -platform xcb]\n"
        "        tamovox --help | --version\n"
        "\n"
        "Client à l'alternat du réseau de téléphonie de loisir Tamo-Vox : maintenez la barre d'espace\n"
        "pour parler, relâchez pour écouter.\n"
        "\n"
        "options :\n"
        "  --print-machine-id  affiche l'identifiant de ce PC (16 chiffres), celui de son inscription\n"
        "  --help              ce texte\n"
        "  --version           la version\n"
        "\n"
        "serveurs, lus dans cet ordre, chacun remplaçant le précédent :\n"
        "  %s       fourni par l'opérateur du réseau\n"
        "  ~/.config/tamovox/client.conf  ceux de l'utilisateur ($XDG_CONFIG_HOME/tamovox/client.conf)\n"
        "  les variables d'environnement ci-dessous\n"
        "  Une ligne « clé = valeur » par réglage : voice_server, web_url, ca_file ; # commente la ligne.\n"
        "\n"
        "variables d'environnement :\n"
        "  TAMOVOX_VOICE_SERVER    adresse IPv4 du serveur vocal (défaut 127.0.0.1)\n"
        "  TAMOVOX_WEB_URL         adresse du serveur web (défaut https://localhost:8443)\n"
        "  TAMOVOX_CA_FILE         certificat à croire en plus de ceux du système\n"
        "  TAMOVOX_MACHINE_ID      identifiant de 16 chiffres à la place de celui du disque\n"
        "  TAMOVOX_LATENCY         low : petits tampons de lecture (défaut : default)\n"
        "  TAMOVOX_COMPANION_PORT  port UDP du synthétiseur talkr sur 127.0.0.1 (défaut 5555)\n"
        "  TAMOVOX_UNATTENDED      les messages se ferment seuls après ce nombre de secondes\n"
        "  TAMOVOX_LOG             écrit les étapes du démarrage et de l'arrêt sur la sortie d'erreur\n"
        "  TAMOVOX_SYSFS, TAMOVOX_DEV  où chercher les adaptateurs USB d'alternat (défaut /sys, /dev)\n"
        "  PULSE_SERVER, PULSE_SINK, PULSE_SOURCE  serveur de son, haut-parleur et micro\n"
        "  QT_QPA_PLATFORM         wayland : fenêtre native sous Wayland même quand XWayland est là\n",
        tamovox::kSystemConfigFile);
}

// "--print-machine-id": the identifier the web server knows this PC by, for enrolment scripts.
int printMachineId()
{
    const std::string& forced = tamovox::config().machineId;
    const std::string id = !forced.empty() ? forced : tamovox::deriveMachineId();
    std::printf("%s\n", id.c_str());
    return 0;
}

// On a Wayland session with XWayland there (DISPLAY set) the client runs through it unless the
// user chose a platform: the skinned layout places its secondary windows beside the main window,
// which only X11 lets a program do. Without XWayland the toolkit runs natively.
bool runThroughXWayland(int argc, char* argv[])
{
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    if ((chosen && *chosen) || !display || !*display)
        return false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return false;
    return true;
}
}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--print-machine-id") == 0)
        return printMachineId();
    // Answered before any window or sound is touched.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tamovox %s\n", tamovox::kProjectVersion);
            return 0;
        }
    }
    // Asked on the command line rather than in the environment, which the programs the client
    // starts (the speech companion, the browser) inherit.
    static char platformOption[] = "-platform";
    static char x11[] = "xcb";
    std::vector<char*> args(argv, argv + argc);
    if (runThroughXWayland(argc, argv))
        args.insert(args.begin() + 1, {platformOption, x11});
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    QApplication app(count, args.data());
    QApplication::setApplicationName("Tamo-Vox");
    QApplication::setApplicationVersion(tamovox::kProjectVersion);
    // The desktop matches the window to the menu entry and shows its icon.
    QGuiApplication::setDesktopFileName(tamovox::kDesktopId);
    QApplication::setWindowIcon(QIcon::fromTheme(tamovox::kDesktopId));
    // Read before the working folder changes: a relative TAMOVOX_CA_FILE is the caller's.
    tamovox::config();
    tamovox::enterSkinFolder(QCoreApplication::applicationDirPath().toStdString());
    tamovox::useFrenchToolkit();
    const int exitCode = tamovox::runClient();
    // The transport and render threads run until the process ends: leave without running the
    // static destructors of what they still use. _exit rather than std::_Exit: the same for us,
    // but a sanitizer build sees it and can still report and set the exit status.
    std::fflush(nullptr);
    _exit(exitCode);
}
