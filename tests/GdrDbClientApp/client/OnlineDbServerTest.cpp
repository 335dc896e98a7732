/*
 * Exercises the fake database server that other tests talk to over HTTP on the loopback address.
 * One test sends it messages that each depart from the accepted form and reads both its reply and
 * its own list of shape errors; the other destroys it while four client threads keep posting. Both
 * reach it through the port it reports. Each form case starts a fresh server, so its error list
 * begins empty.
 */
#include "tests/fakes/onlinedb/OnlineDbServer.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GdrDbClientApp/client/HttpSession.h"
#include "GdrDbClientApp/client/LinkBase.h"

// The local server's form checks must bite, or the message tests that rely on them prove nothing.
TEST(OnlineDbServer, RequestsOffTheirFormAreRefusedAndListed)
{
    // Shared by the missing-blank and content-type cases. Their bodies then differ only in the
    // blank before "?>", which pins the first refusal on that blank and the second on the header.
    const std::string signinTail =
        "<sessionid>0</sessionid><login><user>u</user><pass>p</pass><provider>7</provider>"
        "<componentVersion>2.2</componentVersion><appVersion/></login></msg>";
    struct Case
    {
        const char* name;
        std::string body;
        std::string headers;
    };
    const Case cases[] = {
        {"declaration without the blank",
         R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="2" version="2">)" + signinTail,
         LinkBase::HEADER_BLOCK},
        {"search with a version",
         R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="10" version="2">)"
         R"(<sessionid>0</sessionid><sync><search/></sync></msg>)",
         LinkBase::HEADER_BLOCK},
        {"save request with a version",
         R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="11" version="2">)"
         R"(<sessionid>0</sessionid><request><save>1</save></request></msg>)",
         LinkBase::HEADER_BLOCK},
        {"login children out of order",
         R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="2" version="2"><sessionid>0</sessionid><login>)"
         R"(<user>u</user><pass>p</pass><provider>7</provider><appVersion/>)"
         R"(<componentVersion>2.2</componentVersion></login></msg>)",
         LinkBase::HEADER_BLOCK},
        {"binary away from the mdname",
         R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="13" version="2"><sessionid>0</sessionid>)"
         R"(<submit><mdname>a</mdname><x/><binary>AQID</binary></submit></msg>)",
         LinkBase::HEADER_BLOCK},
        {"more than a logout",
         R"(<?xml version="1.0" encoding="utf-8"?><msg typeid="4" version="2">)"
         R"(<sessionid>0</sessionid><logout/><x/></msg>)",
         LinkBase::HEADER_BLOCK},
        {"another content type",
         R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="2" version="2">)" + signinTail,
         "Content-Type: text/plain \r\n"},
        {"not XML", "<msg", LinkBase::HEADER_BLOCK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakes::OnlineDbServer server;
        // The account matches the u and p in the sign-in bodies, so the refusal cannot come from
        // unknown credentials.
        server.AddAccount("u", "p");
        CHttpSession session;
        ASSERT_EQ(session.Open("test"), CHttpSession::OK);
        // The address itself names no port; the one the server listens on travels beside it in the
        // request.
        const ServerUrl address{"http", "127.0.0.1", std::string(fakes::OnlineDbServer::PATH), std::nullopt};
        std::string reply, comment;
        // A refusal is an ordinary answer: the exchange must succeed, and only the reply's code
        // tells that the message was turned down.
        ASSERT_EQ(
            session.SendRequest({address, "POST", &c.headers, &c.body, server.Port()}, &reply, &comment),
            CHttpSession::OK);
        EXPECT_NE(reply.find("<code>9000</code>"), std::string::npos) << reply;
        EXPECT_EQ(server.ShapeErrors().size(), 1u);
    }
}

// Requests still arriving while the server goes are answered before its tables go with it.
TEST(OnlineDbServer, GoingAwayWhileRequestsArriveWaitsForTheirHandlers)
{
    // Held by pointer so that reset() can destroy the server at a chosen moment, in the middle of
    // the traffic.
    auto server = std::make_unique<fakes::OnlineDbServer>();
    const uint16_t port = server->Port();
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back(
            [port, &stop]
            {
                httplib::Client client("127.0.0.1", port);
                client.set_connection_timeout(std::chrono::seconds(2));
                // Results are ignored, since posts fail once the server has gone. The threads must
                // go on until told to stop, so stop is set only after the reset.
                while (!stop)
                    client.Post(std::string(fakes::OnlineDbServer::PATH), "<msg", "text/xml");
            });
    ASSERT_TRUE(server->WaitForExchanges(40));
    server.reset();
    stop = true;
    for (std::thread& t : clients)
        t.join();
}
