#pragma once

// The network test bed of the discovery tests. Broadcasts never leave it:
//
// - EnterPrivateNetwork() runs the test program in a network namespace of
//   its own (it re-executes itself under `unshare -rn`), holding only a
//   loopback interface, and ends the program with the reason when that
//   cannot be done: the tests never run on the host's network.
// - TestNet then makes veth links: the program's ends 10.77.N.1/24 (a default
//   route over the first), the supplies' ends 10.77.N.2/24 and 10.77.N.3/24
//   in a second namespace nested inside the first.
// - outsideAddresses() lists every non-loopback IPv4 address of the
//   program's namespace outside 10.77.0.0/16; the tests check it is empty
//   before anything is sent.

#include <QString>
#include <QStringList>

#include <functional>

void EnterPrivateNetwork(int argc, char **argv);

class TestNet
{
public:
    ~TestNet();
    // Makes `links` veth links (1 or 2); false with the reason.
    bool setUp(int links, QString &error);
    // A namespace with nothing but a non-test address (192.0.2.1/24 on a veth
    // end), for the responder's refusal.
    bool makeForeignNamespace(QString &error);

    int supplyNamespace() const { return m_supplyNs; }
    int foreignNamespace() const { return m_foreignNs; }
    // Runs fn with the calling thread in the supplies' namespace; threads it
    // starts stay there.
    void inSupplyNamespace(const std::function<void()> &fn) const;

    static QStringList outsideAddresses();

private:
    int m_supplyNs = -1;
    int m_foreignNs = -1;
};

// Runs a shell command; false with its output in `error`.
bool RunCommand(const QString &command, QString &error);
