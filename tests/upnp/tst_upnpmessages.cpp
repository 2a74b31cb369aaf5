#include "upnp/upnpmessages.h"

#include "tests/support/testmain.h"

#include <QCoreApplication>

class TestUPnPMessages : public QObject
{
    Q_OBJECT

private slots:
    void location_data();
    void location();
    void gatewayLocation_data();
    void gatewayLocation();
    void gatewayPath_data();
    void gatewayPath();
    void description_data();
    void description();
    void mappingEntry();
    void eventProperties_data();
    void eventProperties();
};

void TestUPnPMessages::location_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("host, port and path") << QByteArray("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: "
                                                       "http://198.18.0.1:5000/rootDesc.xml\r\n\r\n")
                                         << "http://198.18.0.1:5000/rootDesc.xml"
                                         << "198.18.0.1" << 5000;
    QTest::newRow("no port") << QByteArray("HTTP/1.1 200 OK\r\nLOCATION: http://gw/desc.xml\r\n\r\n")
                             << "http://gw/desc.xml"
                             << "gw" << 80;
    QTest::newRow("another case") << QByteArray("HTTP/1.1 200 OK\r\nLocation:http://gw:49152\r\n\r\n")
                                  << "http://gw:49152"
                                  << "gw" << 49152;
    QTest::newRow("port out of range") << QByteArray("HTTP/1.1 200 OK\r\nLOCATION: http://gw:99999/d\r\n\r\n")
                                       << "http://gw:99999/d"
                                       << "gw" << 0;
    QTest::newRow("name inside another header")
        << QByteArray("HTTP/1.1 200 OK\r\nX-LOCATION: http://gw/d\r\n\r\n") << ""
        << "" << 0;
}

void TestUPnPMessages::location()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(int, port);
    UPnPMessages::Location location;
    QCOMPARE(UPnPMessages::parseLocation(datagram, &location), !url.isEmpty());
    QCOMPARE(location.url, url);
    QCOMPARE(location.host, host);
    QCOMPARE(int(location.port), port);
}

void TestUPnPMessages::gatewayLocation_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("gateway, port and path") << QByteArray("http://198.18.0.1:5000/rootDesc.xml") << true;
    QTest::newRow("gateway without port") << QByteArray("http://198.18.0.1/rootDesc.xml") << true;
    QTest::newRow("another host") << QByteArray("http://198.18.0.2:5000/rootDesc.xml") << false;
    QTest::newRow("host name") << QByteArray("http://gw:5000/rootDesc.xml") << false;
    QTest::newRow("gateway as user info") << QByteArray("http://198.18.0.1:5000@198.18.0.2/rootDesc.xml") << false;
    QTest::newRow("user info before the gateway") << QByteArray("http://x@198.18.0.1:5000/rootDesc.xml") << false;
    QTest::newRow("https") << QByteArray("https://198.18.0.1:5000/rootDesc.xml") << false;
    QTest::newRow("port 0") << QByteArray("http://198.18.0.1:0/rootDesc.xml") << false;
    QTest::newRow("port out of range") << QByteArray("http://198.18.0.1:70000/rootDesc.xml") << false;
    QTest::newRow("carriage return") << QByteArray("http://198.18.0.1:5000/d\rX: y") << false;
    QTest::newRow("backslash") << QByteArray("http://198.18.0.2\\@198.18.0.1:5000/d") << false;
}

// What an SSDP answer may point the service at.
void TestUPnPMessages::gatewayLocation()
{
    QFETCH(QByteArray, url);
    QFETCH(bool, accepted);
    UPnPMessages::Location location;
    QVERIFY(UPnPMessages::parseLocation("HTTP/1.1 200 OK\r\nLOCATION: " + url + "\r\n\r\n", &location));
    QCOMPARE(UPnPMessages::isGatewayLocation(location, QHostAddress(QStringLiteral("198.18.0.1"))), accepted);
}

void TestUPnPMessages::gatewayPath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path"); // null: refused

    QTest::newRow("path") << "/ctl/IPConn"
                          << "/ctl/IPConn";
    QTest::newRow("relative path") << "ctl/IPConn"
                                   << "/ctl/IPConn";
    QTest::newRow("path and query") << "/ctl?service=1"
                                    << "/ctl?service=1";
    QTest::newRow("absolute on the gateway") << "http://198.18.0.1:5000/ctl"
                                             << "/ctl";
    QTest::newRow("absolute on another host") << "http://198.18.0.2:5000/ctl" << QString();
    QTest::newRow("gateway on another port") << "http://198.18.0.1:5001/ctl" << QString();
    QTest::newRow("network path to another host") << "//198.18.0.2:5000/ctl" << QString();
    QTest::newRow("network path left by dot segments") << "/a/..//198.18.0.2/ctl" << QString();
    QTest::newRow("user info with another host") << "@198.18.0.2:5000/ctl" << QString();
    QTest::newRow("at sign in the path") << "/ctl@x" << QString();
    QTest::newRow("header injected") << "/evt\r\nCALLBACK: <http://198.18.0.2/e>" << QString();
    QTest::newRow("line feed alone") << "/evt\nX: y" << QString();
    QTest::newRow("blank") << "/evt HTTP/1.0" << QString();
    QTest::newRow("another scheme") << "https://198.18.0.1:5000/ctl" << QString();
}

// Where the description may send control requests and subscriptions.
void TestUPnPMessages::gatewayPath()
{
    QFETCH(QString, url);
    QFETCH(QString, path);
    const QString found = UPnPMessages::gatewayPath(url, QStringLiteral("http://198.18.0.1:5000/rootDesc.xml"));
    QCOMPARE(found.isNull(), path.isNull());
    QCOMPARE(found, path);
}

void TestUPnPMessages::description_data()
{
    QTest::addColumn<QByteArray>("service");
    QTest::addColumn<bool>("found");

    QTest::newRow("control first") << QByteArray("<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</"
                                                 "serviceType><controlURL>/ctl</controlURL><eventSubURL>/evt</"
                                                 "eventSubURL>")
                                   << true;
    QTest::newRow("event first") << QByteArray("<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</"
                                               "serviceType><eventSubURL> /evt </eventSubURL><controlURL>/ctl</"
                                               "controlURL>")
                                 << true;
    QTest::newRow("type after the paths") << QByteArray("<controlURL>/ctl</controlURL><eventSubURL>/evt</eventSubURL>"
                                                        "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1"
                                                        "</serviceType>")
                                          << true;
    QTest::newRow("without the service") << QByteArray("<serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1"
                                                       "</serviceType><controlURL>/ctl</controlURL><eventSubURL>/evt"
                                                       "</eventSubURL>")
                                         << false;
}

// The wanted service comes after another one, whose paths must not be taken.
void TestUPnPMessages::description()
{
    QFETCH(QByteArray, service);
    QFETCH(bool, found);
    QString controlURL;
    QString eventSubURL;
    QCOMPARE(UPnPMessages::parseDescription("<root><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
                                            "Layer3Forwarding:1</serviceType><controlURL>/l3f</controlURL><eventSubURL>"
                                            "/l3fevt</eventSubURL></service><service>"
                     + service + "</service></serviceList></root>",
                 &controlURL, &eventSubURL),
        found);
    if (found)
        QCOMPARE(controlURL + ' ' + eventSubURL, QStringLiteral("/ctl /evt"));
}

void TestUPnPMessages::mappingEntry()
{
    const QByteArray body("<?xml version=\"1.0\"?><s:Envelope><s:Body><u:GetGenericPortMappingEntryResponse "
                          "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
                          "<NewExternalPort>8080</NewExternalPort><NewProtocol>TCP</NewProtocol><NewInternalPort>80"
                          "</NewInternalPort><NewInternalClient>198.19.1.6</NewInternalClient><NewEnabled>1</"
                          "NewEnabled><NewPortMappingDescription>web &lt;a&gt; &amp; b</NewPortMappingDescription>"
                          "<NewLeaseDuration>0</NewLeaseDuration></u:GetGenericPortMappingEntryResponse></s:Body>"
                          "</s:Envelope>");
    QCOMPARE(UPnPMessages::parseMappingEntry(body, "203.0.113.7"),
        (QHash<QString, QVariant> { { "externalIpAddress", "203.0.113.7" }, { "externalPort", 8080 },
            { "protocol", "TCP" }, { "internalPort", 80 }, { "internalClient", "198.19.1.6" },
            { "description", "web <a> & b" }, { "duration", "0" } }));
}

void TestUPnPMessages::eventProperties_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("externalIpAddress");
    QTest::addColumn<int>("numberOfEntries");

    QTest::newRow("address and count") << QByteArray(
        "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><ExternalIPAddress>203.0.113.7"
        "</ExternalIPAddress></e:property><e:property><PortMappingNumberOfEntries> 12 </PortMappingNumberOfEntries>"
        "</e:property></e:propertyset>")
                                       << true << "203.0.113.7" << 12;
    QTest::newRow("count out of range") << QByteArray("<PortMappingNumberOfEntries>65536</PortMappingNumberOfEntries>")
                                        << true << "" << 0;
    QTest::newRow("address alone") << QByteArray("<ExternalIPAddress>203.0.113.7</ExternalIPAddress>") << false << ""
                                   << 0;
}

void TestUPnPMessages::eventProperties()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, found);
    QFETCH(QString, externalIpAddress);
    QFETCH(int, numberOfEntries);
    QString address;
    quint16 count = 0;
    QCOMPARE(UPnPMessages::parseEventProperties(body, &address, &count), found);
    QCOMPARE(address, externalIpAddress);
    QCOMPARE(int(count), numberOfEntries);
}

NIMBORA_TEST_MAIN(TestUPnPMessages, QCoreApplication)

#include "tst_upnpmessages.moc"
