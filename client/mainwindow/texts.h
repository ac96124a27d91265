// The main window's own texts (UTF-8), in one place.
#pragma once

namespace tamovox {

// Stored as UTF-8 bytes: the help line and status box painters read them through
// QString::fromUtf8, so the accented letters come out right only when read that way.
inline constexpr const char* kLogoText = "TAMO-VOX";
inline constexpr const char* kCreditLine = "Par l'équipe Tamo-Vox";
inline constexpr const char* kWelcomeText = "Bienvenue sur le réseau Tamo-Vox de téléphonie de loisir";

// Mouse-over help line texts.
inline constexpr const char* kHelpNetworkRing = "Cliquez sur NETWORK pour voir les correspondants";
// Copied into the help line field; paintHelpLine redraws only when the text, background or repaint
// generation differs from the last drawn one.
inline constexpr const char* kHelpChannelFrame = "Cliquez dans ce cadre pour voir tous les groupes";
inline constexpr const char* kHelpDocumentation = "Cliquez sur cette icon pour ouvrir la documentation";
inline constexpr const char* kHelpAnimation = "Cliquez sur cette animation pour ouvrir l'image partagée";
inline constexpr const char* kHelpSpeech = "Cliquez ici pour activer l'aide vocale";
inline constexpr const char* kHelpCredit = "Cliquez ici pour plus d'information sur le concepteur";
inline constexpr const char* kHelpDragStrip = "Cliquez ici pour déplacer la fenêtre Tamo-Vox";

// Spoken help tips (right button), some worded apart from the mouse-over texts.
inline constexpr const char* kTipNetworkRing = "Cliquez sur NETWORK pour voir les correspondants";
inline constexpr const char* kTipChannelFrame = "Cliquez dans ce cadre pour voir tous les groupes";
inline constexpr const char* kTipDocumentation = "Cliquez sur cette icon pour ouvrir la documentation";
// Worded apart from kHelpAnimation: the spoken tip also offers sending a shared picture.
inline constexpr const char* kTipAnimation = "Cliquez sur cette animation pour ouvrir ou envoyer une image partagée";
inline constexpr const char* kTipCredit = "Cliquez ici pour plus d'information sur le concepteur";
inline constexpr const char* kTipVolume = "Cliquez autour de ce bouton pour régler le volume sonore";
inline constexpr const char* kTipMicGain = "Cliquez autour de ce bouton pour régler le niveau d'entrée du microphone";
inline constexpr const char* kTipParams = "Cliquez sur ce bouton pour accéder à vos paramètres de réglage";
// Same wording as kHelpSpeech, but a separate constant so either can be reworded alone.
inline constexpr const char* kTipSpeech = "Cliquez ici pour activer l'aide vocale";
inline constexpr const char* kTipCountdown = "Indique le temps restant avant fermeture si aucune activité";
inline constexpr const char* kTipNothing = "Il n'y a rien de spécial ici";

// The USB push-to-talk adapter is there, but this user may not open it (short: the help line
// shows about 57 characters).
inline constexpr const char* kUsbNoRightsText = "Bouton USB refusé : ajoutez-vous au groupe dialout";

// Keys without a function.
inline constexpr const char* kInactiveKeyText = "Désolé.\nCette touche est inactive !";
// Caption paired with kInactiveKeyText, whose newline splits the message over two lines.
inline constexpr const char* kInactiveKeyCaption = "Info Clavier";

// Speech companion status texts.
inline constexpr const char* kCompanionNoFolder = "Impossible de trouver Program Files";
// Set by toggleSpeechCompanion when a process named kCompanionProgram is already running. The
// wording covers both states because the companion ends itself on the quit datagram sent after
// this text is set.
inline constexpr const char* kCompanionClosing = "Le synthétiseur est fermé ou va se fermer";
// toggleSpeechCompanion picks this or kCompanionNotStarted from startCompanion's result; a failure
// also logs the strerror text.
inline constexpr const char* kCompanionLoaded = "Le synthétiseur est chargé";
inline constexpr const char* kCompanionNotStarted = "Impossible de lancer le synthétiseur";

// The about box.
inline constexpr const char* kAboutTitle = "À propos de Tamo-Vox";
inline constexpr const char* kAboutProduct = "Tamo-Vox, Réseau social d'échange";
inline constexpr const char* kAboutCredit = "Conçu par l'équipe Tamo-Vox";
// The two adjacent literals join into one string; the trailing space of the first keeps the
// sentences apart.
inline constexpr const char* kAboutParagraph =
    "Tamo-Vox relie des amateurs de téléphonie de loisir sur onze salons en alternat. "
    "L'équipe l'entretient sur son temps libre ; vos remarques sont les bienvenues.";

inline constexpr const char* kDocumentationPath = "/FR-Tamo-Vox.php";
// Appended to webBaseUrl() by openInstallerPage, hence the leading slash.
inline constexpr const char* kInstallerPage = "/installer.php";

}  // namespace tamovox
