#include "upnp/ssdpserver.h"
#include "upnp/upnpeventserver.h"
#include "upnp/upnpservice.h"

#include "tests/support/privatenetwork.h"
#include "tests/support/testmain.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <utility>

using Entries = QList<QHash<QString, QVariant>>;

namespace {

// Before main(): port 1900 and the gateway's address live in the test's own namespace.
const bool privateNetwork = PrivateNetwork::enter();

// The adapter is the namespace's loopback, whose first IPv4 address is 127.0.0.1; the gateway and
// another host of the VPN are later addresses of the same interface.
const QHostAddress LocalAddress(QStringLiteral("127.0.0.1"));
const QHostAddress GatewayAddress(QStringLiteral("198.18.0.1"));
const QHostAddress OtherHostAddress(QStringLiteral("198.18.0.2"));

const QByteArray Search("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n"
                        "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
const QByteArray Granted("HTTP/1.1 200 OK\r\nSID: uuid:7\r\nTIMEOUT: Second-1800\r\n\r\n");
const QByteArray Envelope(
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
    "envelope/\" SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>");
const QByteArray Fault("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");

QByteArray response(const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

QByteArray notification(const QByteArray &sid, int count)
{
    const QByteArray body = "<e:propertyset><e:property><ExternalIPAddress>203.0.113.7</ExternalIPAddress>"
                            "</e:property><e:property><PortMappingNumberOfEntries>"
        + QByteArray::number(count) + "</PortMappingNumberOfEntries></e:property></e:propertyset>";
    return "NOTIFY /upnp/eventing/nimbora HTTP/1.1\r\nSID: " + sid
        + "\r\nCONTENT-LENGTH: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray entryResponse(int externalPort)
{
    return response("<u:GetGenericPortMappingEntryResponse><NewExternalPort>" + QByteArray::number(externalPort)
        + "</NewExternalPort><NewProtocol>TCP</NewProtocol></u:GetGenericPortMappingEntryResponse>");
}

// The gateway: answers searches with its LOCATION, GET with its description and the other
// requests with scripted answers, and keeps every datagram and request it gets.
class Gateway : public QObject
{
public:
    explicit Gateway(const QHostAddress &address = GatewayAddress)
    {
        // On Linux the relay listens on every address at port 1900: the two share the port.
        m_udp.bind(address, 1900, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
        m_http.listen(address, 5000);
        connect(&m_udp, &QUdpSocket::readyRead, this, [this, address] {
            while (m_udp.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = m_udp.receiveDatagram();
                datagrams.append(datagram.data());
                if (answersSearches)
                    m_udp.writeDatagram(datagram.makeReply("HTTP/1.1 200 OK\r\nLOCATION: http://"
                        + address.toString().toLatin1() + ":5000/desc.xml\r\n\r\n"));
            }
        });
        connect(&m_http, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_http.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        });
    }

    bool answersSearches = true;
    QByteArray controlURL = "/ctl";
    QByteArray eventSubURL = "/evt";
    // Sent to the callback, and answered, before the answer to the next SUBSCRIBE goes out.
    QByteArray eventsBeforeAnswer;
    QList<QByteArray> datagrams;
    QList<QByteArray> answers; // to SUBSCRIBE and POST, in order; then faults

    // Whole requests (header and body) of the method.
    QList<QByteArray> requests(const QByteArray &method) const
    {
        QList<QByteArray> found;
        for (const QByteArray &request : m_requests) {
            if (request.startsWith(method + ' '))
                found.append(request);
        }
        return found;
    }

private:
    // The client sends its next request on a connection only after the answer to the last.
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int headerSize = buffer.indexOf("\r\n\r\n") + 4;
        const int lengthStart = buffer.toLower().indexOf("\r\ncontent-length:");
        const int bodySize
            = lengthStart < 0 ? 0 : buffer.mid(lengthStart + 17, 6).split('\r').first().trimmed().toInt();
        if (headerSize < 4 || buffer.size() < headerSize + bodySize)
            return;
        m_requests.append(buffer);
        const QByteArray answer = buffer.startsWith("GET ") ? description()
            : answers.isEmpty()                             ? Fault
                                                            : answers.takeFirst();
        if (buffer.startsWith("SUBSCRIBE ") && !eventsBeforeAnswer.isEmpty())
            notifyThenAnswer(buffer, socket, answer);
        else
            socket->write(answer);
        buffer.clear();
    }

    QByteArray description() const
    {
        return response("<root><serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1"
                        "</serviceType><controlURL>"
            + controlURL + "</controlURL><eventSubURL>" + eventSubURL
            + "</eventSubURL></service></serviceList></root>");
    }

    void notifyThenAnswer(const QByteArray &subscribe, QTcpSocket *socket, const QByteArray &answer)
    {
        const QByteArray callback = "CALLBACK: <http://127.0.0.1:";
        const int portStart = subscribe.indexOf(callback) + callback.size();
        auto *events = new QTcpSocket(this);
        events->connectToHost(
            LocalAddress, subscribe.mid(portStart, subscribe.indexOf('/', portStart) - portStart).toUShort());
        events->write(std::exchange(eventsBeforeAnswer, QByteArray()));
        connect(events, &QTcpSocket::readyRead, socket, [events, socket, answer] {
            events->disconnect();
            events->deleteLater();
            socket->write(answer);
        });
    }

    QUdpSocket m_udp;
    QTcpServer m_http;
    QList<QByteArray> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Records the waits instead of running them: the test plays the timer.
class Service : public UPnPService
{
public:
    QList<int> intervals;

    void timeout() { QMetaObject::invokeMethod(this, "subscribe"); }
    quint16 eventPort() const { return findChild<UPnPEventServer *>()->serverPort(); }
    quint16 searchPort() const { return findChild<QUdpSocket *>(QString(), Qt::FindDirectChildrenOnly)->localPort(); }

protected:
    void startServiceTimer(int msec) override { intervals.append(msec); }
};

NetworkAdapter loopbackAdapter()
{
    return NetworkAdapter(QNetworkInterface::interfaceFromName(QStringLiteral("lo")));
}

} // namespace

class TestUPnPService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void relay_data();
    void relay();
    void discoverySeries();
    void subscription_data();
    void subscription();
    void refusedActions();
    void forgedSearchAnswers_data();
    void forgedSearchAnswers();
    void foreignDescriptionUrls_data();
    void foreignDescriptionUrls();
    void enumeration_data();
    void enumeration();

private:
    bool subscribe(const QByteArray &answer);

    Gateway *m_gateway = nullptr;
    Service *m_service = nullptr;
};

void TestUPnPService::initTestCase()
{
    if (!privateNetwork)
        QSKIP("needs root: port 1900 and the gateway's address, in a network namespace of the test's own");
    qRegisterMetaType<QNetworkReply *>();
    QString error;
    QVERIFY2(PrivateNetwork::addAddress(GatewayAddress.toString(), &error), qPrintable(error));
    QVERIFY2(PrivateNetwork::addAddress(OtherHostAddress.toString(), &error), qPrintable(error));
    QCOMPARE(SSDPServer::adapterAddress(loopbackAdapter()), LocalAddress);
}

void TestUPnPService::init()
{
    m_gateway = new Gateway;
    m_service = new Service;
    m_service->setInterface(loopbackAdapter());
    m_service->setGatewayAddress(GatewayAddress);
}

void TestUPnPService::cleanup()
{
    delete m_service;
    delete m_gateway;
}

// Starts the service and lets the gateway answer its subscription.
bool TestUPnPService::subscribe(const QByteArray &answer)
{
    m_gateway->answers = { answer };
    m_service->start();
    return QTest::qWaitFor([this] { return m_gateway->answers.isEmpty() && m_service->intervals.size() > 2; });
}

void TestUPnPService::relay_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("relayed");

    const QByteArray search("M-SEARCH * HTTP/1.1\r\nMX: 2\r\nST: ssdp:all\r\n\r\n");
    QTest::newRow("local application") << LocalAddress.toString() << search << true;
    QTest::newRow("another host") << OtherHostAddress.toString() << search << false;
    QTest::newRow("not a search") << LocalAddress.toString() << QByteArray("NOTIFY * HTTP/1.1\r\n\r\n") << false;
}

// A datagram that is not relayed shows by the next local search arriving first.
void TestUPnPService::relay()
{
    QFETCH(QString, sender);
    QFETCH(QByteArray, datagram);
    QFETCH(bool, relayed);

    m_gateway->answersSearches = false;
    SSDPServer relay;
    relay.setInterface(loopbackAdapter());
    relay.setGatewayAddress(GatewayAddress);
    QVERIFY(relay.bind());
    QUdpSocket application;
    QVERIFY(application.bind(QHostAddress(sender), 0));
    application.writeDatagram(datagram, LocalAddress, 1900);
    QUdpSocket nextApplication;
    QVERIFY(nextApplication.bind(LocalAddress, 0));
    nextApplication.writeDatagram("M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", LocalAddress, 1900);

    QTRY_VERIFY(!m_gateway->datagrams.isEmpty());
    QCOMPARE(m_gateway->datagrams.first(),
        relayed ? "M-SEARCH * HTTP/1.1\r\nMX: 2\r\nST: ssdp:all\r\nPORT: " + QByteArray::number(application.localPort())
                + "\r\n\r\n"
                : "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\nPORT: " + QByteArray::number(nextApplication.localPort())
                + "\r\n\r\n");
}

// Three searches 3 s apart, a pause of 60 s, then a new series.
void TestUPnPService::discoverySeries()
{
    m_gateway->answersSearches = false;
    m_service->start();
    for (int search = 1; search <= 3; ++search) {
        QTRY_COMPARE(m_gateway->datagrams.size(), search);
        m_service->timeout();
    }
    m_service->timeout();
    QTRY_COMPARE(m_gateway->datagrams.size(), 4);
    QCOMPARE(m_service->intervals, (QList<int> { 3000, 3000, 3000, 60000, 3000 }));
    QCOMPARE(m_gateway->datagrams, (QList<QByteArray> { Search, Search, Search, Search }));
}

void TestUPnPService::subscription_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("wait");
    QTest::addColumn<QByteArray>("sid");

    QTest::newRow("granted 300 s") << QByteArray("HTTP/1.1 200 OK\r\nSID: uuid:7-1\r\nTIMEOUT: Second-300\r\n\r\n")
                                   << 290000 << QByteArray("uuid:7-1");
    QTest::newRow("granted 3600 s, lower case")
        << QByteArray("HTTP/1.1 200 OK\r\nsid: uuid:7-2\r\ntimeout: Second-3600\r\n\r\n") << 3590000
        << QByteArray("uuid:7-2");
    QTest::newRow("no time") << QByteArray("HTTP/1.1 200 OK\r\nSID: uuid:7-3\r\n\r\n") << 1790000
                             << QByteArray("uuid:7-3");
    QTest::newRow("time not a number") << QByteArray("HTTP/1.1 200 OK\r\nSID: uuid:7-4\r\nTIMEOUT: Second-soon\r\n\r\n")
                                       << 1790000 << QByteArray("uuid:7-4");
    QTest::newRow("refused") << QByteArray("HTTP/1.1 412 Precondition Failed\r\nX-Note: 200 OK\r\n\r\n") << 10000
                             << QByteArray();
}

// After the description, one SUBSCRIBE with the callback; the timer then brings a renewal with the SID,
// or after a refusal a new search.
void TestUPnPService::subscription()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, wait);
    QFETCH(QByteArray, sid);

    QVERIFY(subscribe(answer));
    QCOMPARE(m_gateway->requests("GET").constFirst().left(22), QByteArray("GET /desc.xml HTTP/1.1"));
    QCOMPARE(m_gateway->requests("SUBSCRIBE"),
        QList<QByteArray> { "SUBSCRIBE /evt HTTP/1.1\r\nHOST: 198.18.0.1:5000\r\nCALLBACK: <http://127.0.0.1:"
            + QByteArray::number(m_service->eventPort())
            + "/upnp/eventing/nimbora>\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n" });
    QCOMPARE(m_service->intervals.last(), wait);

    m_service->timeout();
    if (sid.isEmpty()) {
        QTRY_COMPARE(m_gateway->datagrams.size(), 2);
        return;
    }
    QTRY_COMPARE(m_gateway->requests("SUBSCRIBE").size(), 2);
    QCOMPARE(m_gateway->requests("SUBSCRIBE").last(),
        "SUBSCRIBE /evt HTTP/1.1\r\nHOST: 198.18.0.1:5000\r\nSID: " + sid + "\r\nTIMEOUT: Second-1800\r\n\r\n");
}

// The gateway refuses both: accepted requests show in the end-to-end runs.
void TestUPnPService::refusedActions()
{
    QVERIFY(subscribe(Granted));
    QSignalSpy logs(m_service, &UPnPService::log);
    QSignalSpy errors(m_service, &UPnPService::error);
    // The service hears of every reply before this spy does.
    QSignalSpy replies(m_service->findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished);
    m_service->addPortMapping(8080, QStringLiteral("TCP"), 80, QStringLiteral("a<b> & c"));
    QVERIFY(replies.wait());
    m_service->deletePortMapping(8080, QStringLiteral("TCP"));
    QVERIFY(replies.wait());

    const QByteArray type = "xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=";
    QList<QByteArray> expected { Envelope
            + "<m:AddPortMapping xmlns:m=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost " + type
            + "\"string\"></NewRemoteHost><NewExternalPort " + type + "\"ui2\">8080</NewExternalPort><NewProtocol "
            + type + "\"string\">TCP</NewProtocol><NewInternalPort " + type
            + "\"ui2\">80</NewInternalPort><NewInternalClient " + type
            + "\"string\">127.0.0.1</NewInternalClient><NewEnabled " + type
            + "\"boolean\">1</NewEnabled><NewPortMappingDescription " + type
            + "\"string\">a&lt;b&gt; &amp; c</NewPortMappingDescription><NewLeaseDuration " + type
            + "\"ui4\">0</NewLeaseDuration></m:AddPortMapping></SOAP-ENV:Body></SOAP-ENV:Envelope>",
        Envelope + "<m:DeletePortMapping xmlns:m=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost "
            + type + "\"string\"></NewRemoteHost><NewExternalPort " + type
            + "\"ui2\">8080</NewExternalPort><NewProtocol " + type
            + "\"string\">TCP</NewProtocol></m:DeletePortMapping></SOAP-ENV:Body></SOAP-ENV:Envelope>" };
    const QList<QByteArray> posts = m_gateway->requests("POST");
    QCOMPARE(posts.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(posts.at(i).startsWith("POST /ctl HTTP/1.1\r\n"));
        QVERIFY(posts.at(i).contains("\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"));
        QVERIFY(posts.at(i).contains("\r\nSOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1#"
            + QByteArray(i ? "Delete" : "Add") + "PortMapping\"\r\n"));
        QCOMPARE(posts.at(i).mid(posts.at(i).indexOf("\r\n\r\n") + 4), expected.at(i));
    }
    QCOMPARE(logs,
        (QList<QList<QVariant>> {
            { "UPnP Service : Error while adding UPnP port" }, { "UPnP Service : Error while deleting UPnP port" } }));
    QCOMPARE(errors,
        (QList<QList<QVariant>> { { QVariant::fromValue(UPnPService::AddPortMappingError) },
            { QVariant::fromValue(UPnPService::DeletePortMappingError) } }));
}

void TestUPnPService::forgedSearchAnswers_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("subscribed");
    QTest::addColumn<QString>("log");

    const QString notGatewayLocation(
        "UPnP Service : SSDP answer ignored: its LOCATION is not an http URL on the gateway's address");
    QTest::newRow("answer from another host")
        << OtherHostAddress.toString() << QByteArray("http://198.18.0.2:5000/desc.xml") << false
        << "UPnP Service : SSDP answer ignored: not from the gateway";
    QTest::newRow("LOCATION on another host")
        << GatewayAddress.toString() << QByteArray("http://198.18.0.2:5000/desc.xml") << false << notGatewayLocation;
    QTest::newRow("LOCATION with the gateway as user info")
        << GatewayAddress.toString() << QByteArray("http://198.18.0.1:5000@198.18.0.2:5000/desc.xml") << false
        << notGatewayLocation;
    QTest::newRow("answer while subscribed")
        << GatewayAddress.toString() << QByteArray("http://198.18.0.1:5000/desc.xml") << true
        << "UPnP Service : SSDP answer ignored: no search is running";
}

// Anyone on the VPN network can send to the search socket, and forge the gateway's address: the
// service reads no description but the gateway's, and only while it searches.
void TestUPnPService::forgedSearchAnswers()
{
    QFETCH(QString, sender);
    QFETCH(QByteArray, location);
    QFETCH(bool, subscribed);
    QFETCH(QString, log);

    Gateway attacker(OtherHostAddress);
    if (subscribed) {
        QVERIFY(subscribe(Granted));
    } else {
        m_gateway->answersSearches = false;
        m_service->start();
        QTRY_COMPARE(m_gateway->datagrams.size(), 1);
    }
    QSignalSpy logs(m_service, &UPnPService::log);
    QUdpSocket forger;
    QVERIFY(forger.bind(QHostAddress(sender), 0));
    forger.writeDatagram("HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: "
            + location + "\r\n\r\n",
        LocalAddress, m_service->searchPort());

    QTRY_COMPARE(logs.size(), 1);
    QCOMPARE(logs.first().first().toString(), log);
    QCOMPARE(m_gateway->requests("GET").size(), subscribed ? 1 : 0);
    QVERIFY(attacker.requests("GET").isEmpty());
}

void TestUPnPService::foreignDescriptionUrls_data()
{
    QTest::addColumn<QByteArray>("controlURL");
    QTest::addColumn<QByteArray>("eventSubURL");

    QTest::newRow("control URL on another host") << QByteArray("@198.18.0.2:5000/ctl") << QByteArray("/evt");
    QTest::newRow("event URL with a header of its own")
        << QByteArray("/ctl") << QByteArray("/evt HTTP/1.1\r\nCALLBACK: <http://198.18.0.2:5000/e>\r\nX: y");
}

// A description that sends control requests or subscriptions elsewhere is not followed.
void TestUPnPService::foreignDescriptionUrls()
{
    QFETCH(QByteArray, controlURL);
    QFETCH(QByteArray, eventSubURL);

    m_gateway->controlURL = controlURL;
    m_gateway->eventSubURL = eventSubURL;
    QSignalSpy logs(m_service, &UPnPService::log);
    m_service->start();

    QTRY_COMPARE(logs.size(), 1);
    QCOMPARE(logs.first().first().toString(),
        QStringLiteral("UPnP Service : device description ignored: a control or event URL is not on the gateway"));
    QVERIFY(m_gateway->requests("SUBSCRIBE").isEmpty());
}

void TestUPnPService::enumeration_data()
{
    QTest::addColumn<QByteArray>("events");
    QTest::addColumn<bool>("beforeGrant");
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<QList<int>>("requestedIndexes");
    QTest::addColumn<QList<QList<int>>>("lists");
    QTest::addColumn<bool>("rejected");

    const QByteArray sid = "uuid:7";
    const QList<QByteArray> threeEntries { entryResponse(1001), entryResponse(1002), entryResponse(1003) };
    QTest::newRow("no entries") << notification(sid, 0) << false << QList<QByteArray>() << QList<int>()
                                << QList<QList<int>> { {} } << false;
    QTest::newRow("event during an enumeration")
        << notification(sid, 2) + notification(sid, 1) << false << threeEntries << QList<int> { 0, 1, 0 }
        << QList<QList<int>> { { 1001, 1002 }, { 1003 } } << false;
    QTest::newRow("events during an enumeration: the last counts")
        << notification(sid, 2) + notification(sid, 3) + notification(sid, 0) + notification(sid, 1) << false
        << threeEntries << QList<int> { 0, 1, 0 } << QList<QList<int>> { { 1001, 1002 }, { 1003 } } << false;
    QTest::newRow("fault before the count")
        << notification(sid, 3) << false << QList<QByteArray> { entryResponse(1001), Fault } << QList<int> { 0, 1 }
        << QList<QList<int>> { { 1001 } } << false;
    QTest::newRow("event of another subscription")
        << notification("uuid:8", 2) + notification(sid, 1) << false << threeEntries << QList<int> { 0 }
        << QList<QList<int>> { { 1001 } } << true;
    QTest::newRow("event before the answer to SUBSCRIBE")
        << notification(sid, 1) << true << threeEntries << QList<int> { 0 } << QList<QList<int>> { { 1001 } } << false;
}

// Events come in one write, so that the later ones arrive while the first enumeration runs.
void TestUPnPService::enumeration()
{
    QFETCH(QByteArray, events);
    QFETCH(bool, beforeGrant);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QList<int>, requestedIndexes);
    QFETCH(QList<QList<int>>, lists);
    QFETCH(bool, rejected);

    QSignalSpy changes(m_service, &UPnPService::portMappingChanged);
    QSignalSpy logs(m_service, &UPnPService::log);
    QTcpSocket gateway;
    if (beforeGrant) {
        m_gateway->eventsBeforeAnswer = events;
        m_gateway->answers = QList<QByteArray> { Granted } + answers;
        m_service->start();
    } else {
        QVERIFY(subscribe(Granted));
        m_gateway->answers = answers;
        gateway.connectToHost(LocalAddress, m_service->eventPort());
        gateway.write(events);
    }
    QTRY_COMPARE(changes.size(), lists.size());

    const QList<QByteArray> posts = m_gateway->requests("POST");
    QCOMPARE(posts.size(), requestedIndexes.size());
    for (int i = 0; i < posts.size(); ++i) {
        QVERIFY(posts.at(i).contains(
            "\r\nSOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1#GetGenericPortMappingEntry\"\r\n"));
        QCOMPARE(posts.at(i).mid(posts.at(i).indexOf("\r\n\r\n") + 4),
            Envelope
                + "<m:GetGenericPortMappingEntry xmlns:m=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                  "<NewPortMappingIndex xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"ui2\">"
                + QByteArray::number(requestedIndexes.at(i))
                + "</NewPortMappingIndex></m:GetGenericPortMappingEntry></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    }
    for (int list = 0; list < lists.size(); ++list) {
        QList<int> ports;
        for (const QHash<QString, QVariant> &entry : changes.at(list).first().value<Entries>()) {
            ports.append(entry.value(QStringLiteral("externalPort")).toInt());
            QCOMPARE(entry.value(QStringLiteral("externalIpAddress")).toString(), QStringLiteral("203.0.113.7"));
        }
        QCOMPARE(ports, lists.at(list));
    }
    QCOMPARE(logs,
        rejected ? QList<QList<QVariant>> { { "UPnP Service : event ignored: not from the current subscription" } }
                 : QList<QList<QVariant>>());
}

NIMBORA_TEST_MAIN(TestUPnPService, QCoreApplication)

#include "tst_upnpservice.moc"
