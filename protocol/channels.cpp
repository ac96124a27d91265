/*
 * Holds the eleven channels by channel index and maps ports back to indexes. Each channel port is
 * 30000 plus the index, and each control port is that plus 1000.
 */
#include "channels.h"

namespace tamovox {

const ChannelEntry kChannelTable[kChannelCount] = {
    {30000, 31000, "Bienvenue"},
    {30001, 31001, "Accueil Général"},
    {30002, 31002, "Place du village"},
    {30003, 31003, "Zone Technologie"},
    {30004, 31004, "Les Ondes Radio"},
    {30005, 31005, "Au café de la gare"},
    {30006, 31006, "Evasion et camping"},
    {30007, 31007, "La bonne ambiance"},
    {30008, 31008, "Entre copines"},
    {30009, 31009, "Musique en stéréo"},
    {30010, 31010, "Tests divers"},
};

int channelIndexOfPort(int channelPort)
{
    const int index = channelPort - kFirstChannelPort;
    // 30004 gives 4; 29999 and 30011 fall outside 0..10 and give -1.
    return index >= 0 && index < kChannelCount ? index : -1;
}

int channelIndexOfControlPort(int controlPort)
{
    // Shifted back by 1000 first: 31007 gives 7, while 30005 becomes 29005 and gives -1.
    return channelIndexOfPort(controlPort - kControlPortOffset);
}

const char* channelName(int channelIndex)
{
    return channelIndex >= 0 && channelIndex < kChannelCount ? kChannelTable[channelIndex].name : nullptr;
}

}  // namespace tamovox
