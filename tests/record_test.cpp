#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "line/board_run.h"
#include "record/record_sql.h"
#include "record/station_record.h"
#include "support/temp_dir.h"

namespace {

constexpr int kBusyMs = 10000;
constexpr int64_t kHoldMs = 30 * 60000;

// The same tests on an SQLite file and on the PostgreSQL cluster that scripts/pg-test-cluster
// starts (TOVAR_TEST_PG_URL); without that cluster the PostgreSQL half skips itself.
class RecordTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == "sqlite") {
            m_strUrl = m_Dir.Path() + "/tovar.db";
        } else {
            const char* szUrl = std::getenv("TOVAR_TEST_PG_URL");
            if (!szUrl)
                GTEST_SKIP() << "TOVAR_TEST_PG_URL is not set; ctest's record.postgres runs these on a cluster";
            m_strUrl = szUrl;
            SqlError error;
            auto pDb = OpenSqlConnection(m_strUrl, kBusyMs, error);
            ASSERT_TRUE(pDb) << error.strText;
            ASSERT_TRUE(pDb->ExecScript("DROP TABLE IF EXISTS tovar_schema, jobs, jobs_away, job_images, identities, holds, "
                                        "pools, pool_free, pool_taken, heartbeats CASCADE",
                                        error))
                << error.strText;
        }
        m_pRecord = OpenRecord();
    }

    std::unique_ptr<CProductionRecord> OpenRecord()
    {
        SqlError error;
        auto pDb = OpenSqlConnection(m_strUrl, kBusyMs, error);
        EXPECT_TRUE(pDb) << error.strText;
        if (!pDb)
            return nullptr;
        auto pRecord = std::make_unique<CProductionRecord>(std::move(pDb), "test 1.0");
        std::string strError;
        EXPECT_TRUE(pRecord->Open(strError)) << strError;
        return pRecord;
    }

    static IdentityValues Values(const char* szMac1, const char* szMac2, const char* szFactory, const char* szReg)
    {
        return {szMac1, szMac2, szFactory, szReg};
    }

    static JobResult Result(const IdentityValues& values, JobVerdict verdict)
    {
        JobResult result;
        result.verdict = verdict;
        result.stage = JobStage::Transfer;
        result.identity = {"^" + values.strMac1 + "^" + values.strMac2, values.strFactory, values.strReg};
        result.strStation = "st1";
        result.nComPort = 5;
        result.strStartTime = IsoTimeNow();
        result.strEndTime = IsoTimeNow();
        result.images.push_back({0, 1, "boot.bin", 3, std::string(64, 'a'), 1, 0, true});
        return result;
    }

    // Claims and records a job of values with the given verdict.
    void Run(const IdentityValues& values, JobVerdict verdict)
    {
        IdentityClaim claim;
        std::string strWhy;
        ASSERT_TRUE(m_pRecord->Claim(values, "st1", "COM5", kHoldMs, claim, strWhy)) << strWhy;
        std::string strError;
        ASSERT_TRUE(m_pRecord->Finish(Result(values, verdict), claim, strError)) << strError;
    }

    bool Claims(const IdentityValues& values, std::string& strWhy)
    {
        IdentityClaim claim;
        return m_pRecord->Claim(values, "st2", "COM7", kHoldMs, claim, strWhy);
    }

    // Moves the database's times of a table back by nMs, as if that much time had passed.
    void Age(const char* szTable, int64_t nMs)
    {
        SqlError error;
        auto pDb = OpenSqlConnection(m_strUrl, kBusyMs, error);
        const std::string strColumn = "expires_ms";
        ASSERT_TRUE(pDb->Exec("UPDATE " + std::string(szTable) + " SET " + strColumn + " = " + strColumn + " - $1",
                              {std::to_string(nMs)}, nullptr, error))
            << error.strText;
    }

    CTempDir m_Dir;
    std::string m_strUrl;
    std::unique_ptr<CProductionRecord> m_pRecord;
};

const IdentityValues kBoardA = {"587675010200", "587675010201", "20260001", "5A3C0001"};

}  // namespace

TEST_P(RecordTest, AJobIsKeptWholeWithItsImages)
{
    Run(kBoardA, JobVerdict::Installed);
    std::vector<RecordedJob> jobs;
    std::string strError;
    ASSERT_TRUE(m_pRecord->ListJobs({}, jobs, strError)) << strError;
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].result.verdict, JobVerdict::Installed);
    EXPECT_EQ(jobs[0].result.identity.strFactory, "20260001");
    EXPECT_EQ(jobs[0].strToolVersion, "test 1.0");
    ASSERT_EQ(jobs[0].result.images.size(), 1u);
    EXPECT_EQ(jobs[0].result.images[0].strSha256, std::string(64, 'a'));
}

TEST_P(RecordTest, AnInstalledValueIsRefusedForAnotherBoardButTheSameBoardMayBeFlashedAgain)
{
    Run(kBoardA, JobVerdict::Installed);
    std::string strWhy;
    EXPECT_FALSE(Claims(Values("587675010200", "587675010209", "20260002", "5A3C0002"), strWhy));
    EXPECT_NE(strWhy.find("mac:587675010200 is already on board 20260001 (station st1"), std::string::npos) << strWhy;
    EXPECT_FALSE(Claims(Values("587675010208", "587675010209", "20260002", "5A3C0001"), strWhy));
    EXPECT_NE(strWhy.find("reg:5A3C0001"), std::string::npos) << strWhy;
    EXPECT_FALSE(Claims(Values("587675010208", "587675010209", "20260001", "5A3C0001"), strWhy));
    EXPECT_NE(strWhy.find("Factory number 20260001 was installed with mac:"), std::string::npos) << strWhy;

    IdentityClaim claim;
    ASSERT_TRUE(m_pRecord->Claim(kBoardA, "st2", "COM7", kHoldMs, claim, strWhy)) << strWhy;
    EXPECT_TRUE(claim.bReflash);
}

TEST_P(RecordTest, EachValueOfAnInstalledBoardIsRefusedOnItsOwn)
{
    Run(kBoardA, JobVerdict::Installed);
    std::string strWhy;
    EXPECT_FALSE(Claims(Values("5876750101FF", "587675010200", "20260002", "5A3C0002"), strWhy));
    EXPECT_NE(strWhy.find("mac:587675010200 is already on board 20260001"), std::string::npos) << strWhy;
    EXPECT_FALSE(Claims(Values("587675010208", "587675010209", "20260002", "5A3C0001"), strWhy));
    EXPECT_NE(strWhy.find("reg:5A3C0001 is already on board 20260001"), std::string::npos) << strWhy;
    EXPECT_FALSE(Claims(Values("587675010208", "587675010209", "20260001", "5A3C0008"), strWhy));
    EXPECT_NE(strWhy.find("Factory number 20260001 was installed with"), std::string::npos) << strWhy;
    EXPECT_TRUE(Claims(Values("587675010208", "587675010209", "20260002", "5A3C0002"), strWhy)) << strWhy;
}

TEST_P(RecordTest, AValueOnOneBoardIsNeverMovedToAnotherButTheJobIsStillRecorded)
{
    Run(kBoardA, JobVerdict::Installed);
    Run(kBoardA, JobVerdict::Installed);  // a re-flash of the same board
    // Board B got A's MAC without the guard, as when a hold expires while its job runs.
    std::string strError;
    FinishFailure failure;
    EXPECT_FALSE(m_pRecord->Finish(Result(Values("587675010200", "587675010209", "20260002", "5A3C0002"),
                                          JobVerdict::Installed),
                                   IdentityClaim{}, strError, &failure));
    EXPECT_TRUE(failure.bKept);
    EXPECT_NE(strError.find("mac:587675010200 is already on board 20260001"), std::string::npos) << strError;

    std::vector<RecordedJob> jobs;
    ASSERT_TRUE(m_pRecord->ListJobs({}, jobs, strError)) << strError;
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_NE(jobs[2].result.strReason.find("identity conflict: mac:587675010200"), std::string::npos);
    SqlError error;
    auto pDb = OpenSqlConnection(m_strUrl, kBusyMs, error);
    std::vector<SqlRow> rows;
    ASSERT_TRUE(pDb->Exec("SELECT factory, job_id FROM identities WHERE value IN ('mac:587675010200', "
                          "'mac:587675010209') ORDER BY value",
                          {}, &rows, error))
        << error.strText;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(TextOf(rows[0][0]) + " " + TextOf(rows[0][1]), "20260001 " + std::to_string(jobs[1].nId));
    EXPECT_EQ(TextOf(rows[1][0]), "20260002");  // B's own values are guarded
}

TEST_P(RecordTest, ARunningJobHoldsItsValuesUntilItEndsOrTheHoldExpires)
{
    IdentityClaim claim;
    std::string strWhy;
    ASSERT_TRUE(m_pRecord->Claim(kBoardA, "st1", "COM5", kHoldMs, claim, strWhy)) << strWhy;
    EXPECT_FALSE(Claims(Values("587675010201", "587675010209", "20260002", "5A3C0002"), strWhy));
    EXPECT_NE(strWhy.find("mac:587675010201 is in use by a running job (station st1, COM5"), std::string::npos) << strWhy;
    // A failed job frees its values; they were never installed.
    std::string strError;
    ASSERT_TRUE(m_pRecord->Finish(Result(kBoardA, JobVerdict::Failed), claim, strError)) << strError;
    EXPECT_TRUE(Claims(Values("587675010201", "587675010209", "20260002", "5A3C0002"), strWhy)) << strWhy;

    // A station that died: its hold expires, or is released by hand.
    ASSERT_TRUE(m_pRecord->Claim(Values("58767501020A", "58767501020B", "20260003", "5A3C0003"), "st1", "COM5", kHoldMs,
                                 claim, strWhy));
    EXPECT_FALSE(Claims(Values("58767501020A", "58767501020C", "20260004", "5A3C0004"), strWhy));
    // A job that renews its hold is not released without --force; one whose hold expired is.
    HoldHolder holder;
    EXPECT_FALSE(m_pRecord->ReleaseHold("mac", "58:76:75:01:02:0A", false, holder, strError));
    EXPECT_NE(strError.find("still renews it (station st1, COM5"), std::string::npos) << strError;
    Age("holds", 31 * 60000);
    std::string strNotice;
    IdentityClaim taker;
    ASSERT_TRUE(m_pRecord->Claim(Values("58767501020A", "58767501020C", "20260004", "5A3C0004"), "st2", "COM7",
                                 kHoldMs, taker, strWhy))
        << strWhy;
    EXPECT_NE(taker.strNotice.find("mac:58767501020A by station st1 (COM5"), std::string::npos) << taker.strNotice;
    bool bHeld = true;
    ASSERT_TRUE(m_pRecord->RenewHold(claim, kHoldMs, bHeld, strError)) << strError;
    EXPECT_FALSE(bHeld);
    ASSERT_TRUE(m_pRecord->ReleaseHold("mac", "58:76:75:01:02:0C", true, holder, strError)) << strError;
    EXPECT_EQ(holder.strStation, "st2");
}

TEST_P(RecordTest, TwoJobsClaimingOneMacAtOnceOneWins)
{
    std::unique_ptr<CProductionRecord> pOther = OpenRecord();
    std::atomic<int> nWon{0};
    auto claim = [&](CProductionRecord& record, const IdentityValues& values) {
        IdentityClaim held;
        std::string strWhy;
        if (record.Claim(values, "st", "COM1", kHoldMs, held, strWhy))
            ++nWon;
    };
    std::thread first(claim, std::ref(*m_pRecord), kBoardA);
    std::thread second(claim, std::ref(*pOther), Values("587675010200", "58767501020F", "20260009", "5A3C0009"));
    first.join();
    second.join();
    EXPECT_EQ(nWon.load(), 1);
}

TEST_P(RecordTest, AWriteTransactionKeepsOtherWritersOutUntilItEnds)
{
    SqlError error;
    auto pFirst = OpenSqlConnection(m_strUrl, kBusyMs, error);
    auto pSecond = OpenSqlConnection(m_strUrl, 100, error);
    ASSERT_TRUE(pFirst && pSecond) << error.strText;
    ASSERT_TRUE(pFirst->Begin(error)) << error.strText;
    EXPECT_FALSE(pSecond->Begin(error));  // waits for its busy limit, then gives up
    pFirst->Rollback();
    EXPECT_TRUE(pSecond->Begin(error)) << error.strText;
    pSecond->Rollback();
}

TEST_P(RecordTest, PoolsHandOutIdentitiesAndTakeBackThoseOfFailedJobs)
{
    std::string strError;
    ASSERT_TRUE(m_pRecord->AddPool("macs", "58:76:75:01:02:00", 2, strError)) << strError;
    ASSERT_TRUE(m_pRecord->AddPool("factory", "20260001", 2, strError)) << strError;
    ASSERT_TRUE(m_pRecord->AddPool("reg", "5A3C00FF", 2, strError)) << strError;
    EXPECT_FALSE(m_pRecord->AddPool("factory", "20260002", 5, strError));  // overlaps
    PoolIdentity first;
    ASSERT_TRUE(m_pRecord->TakeIdentity("st1", kHoldMs, first, strError)) << strError;
    EXPECT_EQ(first.identity.strMac, "^587675010200^587675010201");
    EXPECT_EQ(first.identity.strFactory, "20260001");
    EXPECT_EQ(first.identity.strReg, "5A3C00FF");

    IdentityValues values;
    std::string strWhy;
    ASSERT_TRUE(CheckIdentityFormat(first.identity, values, strWhy)) << strWhy;
    Run(values, JobVerdict::Failed);  // goes back to the pool
    PoolIdentity again;
    ASSERT_TRUE(m_pRecord->TakeIdentity("st1", kHoldMs, again, strError)) << strError;
    EXPECT_EQ(again.identity.strMac, first.identity.strMac);
    PoolIdentity second;
    ASSERT_TRUE(m_pRecord->TakeIdentity("st1", kHoldMs, second, strError)) << strError;
    EXPECT_EQ(second.identity.strReg, "5A3C0100");
    PoolIdentity none;
    EXPECT_FALSE(m_pRecord->TakeIdentity("st1", kHoldMs, none, strError));
    EXPECT_NE(strError.find("pool is empty"), std::string::npos);
}

TEST_P(RecordTest, PoolsNeverHandOutAnInstalledValueAndKeepOnlyThoseOfBoardsThatFailed)
{
    std::string strError;
    ASSERT_TRUE(m_pRecord->AddPool("macs", "58:76:75:01:02:00", 3, strError)) << strError;
    ASSERT_TRUE(m_pRecord->AddPool("factory", "20260001", 3, strError)) << strError;
    ASSERT_TRUE(m_pRecord->AddPool("reg", "5A3C00FF", 3, strError)) << strError;
    // Typed by hand after the ranges were added.
    Run(Values("587675010200", "587675010201", "20260001", "5A3C00FF"), JobVerdict::Installed);
    auto take = [&](JobVerdict verdict) {
        PoolIdentity taken;
        IdentityValues values;
        std::string strWhy;
        EXPECT_TRUE(m_pRecord->TakeIdentity("st1", kHoldMs, taken, strError)) << strError;
        EXPECT_TRUE(CheckIdentityFormat(taken.identity, values, strWhy)) << strWhy;
        Run(values, verdict);
        return taken.identity;
    };
    auto left = [&] {
        std::vector<PoolStatus> statuses;
        EXPECT_TRUE(m_pRecord->PoolStatuses(statuses, strError)) << strError;
        return statuses.empty() ? std::string() : std::to_string(statuses[0].nLeft) + "/" + std::to_string(statuses[0].nTaken);
    };
    // The board installed before the pools were added keeps its values.
    JobIdentity installed = take(JobVerdict::Installed);
    EXPECT_EQ(installed.strMac, "^587675010202^587675010203");
    EXPECT_EQ(installed.strFactory, "20260002");
    EXPECT_EQ(installed.strReg, "5A3C0100");
    EXPECT_EQ(left(), "1/0");
    JobIdentity failed = take(JobVerdict::Failed);
    EXPECT_EQ(failed.strMac, "^587675010204^587675010205");
    EXPECT_EQ(left(), "1/0");
    EXPECT_EQ(take(JobVerdict::Installed).strMac, failed.strMac);
    EXPECT_EQ(left(), "0/0");
}

TEST_P(RecordTest, AMacRangeMustStayInItsVendorBlockAndMissInstalledValues)
{
    Run(kBoardA, JobVerdict::Installed);
    std::string strError;
    EXPECT_FALSE(m_pRecord->AddPool("macs", "58:76:75:FF:FF:F0", 16, strError));
    EXPECT_NE(strError.find("leaves its vendor block 587675"), std::string::npos) << strError;
    EXPECT_FALSE(m_pRecord->AddPool("macs", "58:76:75:01:01:F0", 10, strError));
    EXPECT_NE(strError.find("mac:587675010200 is on board 20260001"), std::string::npos) << strError;
    EXPECT_FALSE(m_pRecord->AddPool("macs", "01:00:5E:00:00:00", 2, strError));  // multicast
    EXPECT_TRUE(m_pRecord->AddPool("macs", "58:76:75:01:02:02", 10, strError)) << strError;
}

TEST_P(RecordTest, ValuesOfAStationThatDiedComeBackAfterTheHoldTimeAndCanBeGivenBackByHand)
{
    std::string strError;
    for (const char* szKind : {"macs", "factory", "reg"})
        ASSERT_TRUE(m_pRecord->AddPool(szKind,
                                       std::string(szKind) == "macs"      ? "58:76:75:01:04:00"
                                       : std::string(szKind) == "factory" ? "300"
                                                                          : "5A3C0400",
                                       3, strError))
            << strError;
    PoolIdentity dead;
    ASSERT_TRUE(m_pRecord->TakeIdentity("st1", kHoldMs, dead, strError)) << strError;
    IdentityValues values;
    std::string strWhy;
    ASSERT_TRUE(CheckIdentityFormat(dead.identity, values, strWhy));
    IdentityClaim claim;
    ASSERT_TRUE(m_pRecord->Claim(values, "st1", "COM5", kHoldMs, claim, strWhy)) << strWhy;
    // Killed: its job never ends. While its hold runs, its values are neither handed out nor returnable.
    std::string strReturned;
    EXPECT_FALSE(m_pRecord->ReturnTaken("", "300", strReturned, strError));
    EXPECT_NE(strError.find("held by a running job"), std::string::npos) << strError;
    PoolIdentity next;
    ASSERT_TRUE(m_pRecord->TakeIdentity("st2", kHoldMs, next, strError)) << strError;
    EXPECT_EQ(next.identity.strFactory, "301");
    std::vector<TakenValue> taken;
    ASSERT_TRUE(m_pRecord->ListTaken(taken, strError)) << strError;
    EXPECT_EQ(taken.size(), 6u);
    // st2's identity was taken but never claimed: given back by hand.
    ASSERT_TRUE(m_pRecord->ReturnTaken("", "58:76:75:01:04:03", strReturned, strError)) << strError;
    EXPECT_EQ(strReturned, "macs 587675010402");
    // After the hold time the dead station's values are handed out again, first.
    Age("holds", kHoldMs + 1000);
    Age("pool_taken", kHoldMs + 1000);
    PoolIdentity again;
    ASSERT_TRUE(m_pRecord->TakeIdentity("st2", kHoldMs, again, strError)) << strError;
    EXPECT_EQ(again.identity.strMac, dead.identity.strMac);
}

TEST_P(RecordTest, EightProcessesTakingFromOnePoolNeverGetTheSameValue)
{
    std::string strError;
    for (const char* szKind : {"macs", "factory", "reg"})
        ASSERT_TRUE(m_pRecord->AddPool(szKind, std::string(szKind) == "macs" ? "58:76:75:00:00:00" : "100", 1000,
                                       strError))
            << strError;
    m_pRecord.reset();
    const std::string strOut = m_Dir.Path() + "/taken";
    std::vector<pid_t> children;
    for (int p = 0; p < 8; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            int nStatus = 0;
            {
                std::unique_ptr<CProductionRecord> pRecord = OpenRecord();
                std::ofstream out(strOut + std::to_string(p));
                for (int i = 0; i < 25 && pRecord; ++i) {
                    PoolIdentity taken;
                    std::string strTakeError;
                    if (!pRecord->TakeIdentity("st1", kHoldMs, taken, strTakeError)) {
                        nStatus = 1;
                        break;
                    }
                    out << taken.identity.strMac << " " << taken.identity.strFactory << " " << taken.identity.strReg << "\n";
                }
            }
            _exit(nStatus);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    }
    std::set<std::string> macs, factories, regs;
    for (int p = 0; p < 8; ++p) {
        std::ifstream in(strOut + std::to_string(p));
        std::string strMac, strFactory, strReg;
        while (in >> strMac >> strFactory >> strReg) {
            macs.insert(strMac);
            factories.insert(strFactory);
            regs.insert(strReg);
        }
    }
    EXPECT_EQ(macs.size(), 200u);
    EXPECT_EQ(factories.size(), 200u);
    EXPECT_EQ(regs.size(), 200u);
}

TEST_P(RecordTest, AResultTheRecordCouldNotTakeIsSpooledAndWrittenAtTheNextStart)
{
    RecordSettings settings;
    settings.strUrl = m_strUrl;
    settings.strWorkDir = m_Dir.Path();
    settings.strStation = "st1";
    CStationRecord station;
    std::string strWhy;
    ASSERT_TRUE(station.Open(settings, strWhy)) << strWhy;
    JobIdentity identity = {"^587675010200^587675010201", "20260001", "5A3C0001"};
    IdentityClaim claim;
    ASSERT_TRUE(station.Guard(identity, "COM5", claim, strWhy)) << strWhy;

    // The record goes away under the running job.
    SqlError error;
    auto pDb = OpenSqlConnection(m_strUrl, kBusyMs, error);
    ASSERT_TRUE(pDb->ExecScript("ALTER TABLE jobs RENAME TO jobs_away", error)) << error.strText;
    std::string strWarning;
    JobResult result = Result(kBoardA, JobVerdict::Installed);
    station.Record(result, claim, strWarning);
    EXPECT_TRUE(HasFlag(result, kFlagSpooled));
    EXPECT_NE(strWarning.find("record-spool"), std::string::npos) << strWarning;
    ASSERT_TRUE(pDb->ExecScript("ALTER TABLE jobs_away RENAME TO jobs", error)) << error.strText;

    CStationRecord next;
    ASSERT_TRUE(next.Open(settings, strWhy)) << strWhy;
    std::vector<RecordedJob> jobs;
    std::string strError;
    ASSERT_TRUE(next.Record()->ListJobs({}, jobs, strError)) << strError;
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(m_Dir.Path() + "/record-spool"));
    EXPECT_FALSE(next.Guard({"^587675010200^58767501020F", "20260002", "5A3C0002"}, "COM6", claim, strWhy));
}

TEST_P(RecordTest, ASpooledEntryThatCannotBeReadIsMovedAsideAndTheOthersAreWritten)
{
    auto entry = [](const IdentityValues& values, auto&& change) {
        nlohmann::json result = nlohmann::json::parse(JobResultToJson(Result(values, JobVerdict::Installed)));
        nlohmann::json spooled = {{"token", ""}, {"reflash", false}};
        change(result, spooled);
        if (!spooled.contains("result"))
            spooled["result"] = result.dump();
        return spooled.dump();
    };
    const std::string strGood = entry(kBoardA, [](auto&, auto&) {});
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"1-truncated.json", strGood.substr(0, strGood.size() / 2)},
        {"2-verdict.json", entry(kBoardA, [](auto& r, auto&) { r["verdict"] = 5; })},
        {"3-stage.json", entry(kBoardA, [](auto& r, auto&) { r["stage"] = "unheard-of"; })},
        {"4-chip.json", entry(kBoardA, [](auto& r, auto&) { r["chip_id"] = "0xZZ"; })},
        {"5-image.json", entry(kBoardA, [](auto& r, auto&) { r["images"] = nlohmann::json::array({1}); })},
        {"6-result.json", entry(kBoardA, [](auto& r, auto& e) { e["result"] = r; })},
        {"7-token.json", entry(kBoardA, [](auto&, auto& e) { e["token"] = 7; })},
    };
    for (const auto& [strName, strText] : bad)
        m_Dir.Write("record-spool/" + strName, strText);
    m_Dir.Write("record-spool/0-good.json", strGood);
    m_Dir.Write("record-spool/9-good.json",
                entry(Values("587675010208", "587675010209", "20260002", "5A3C0002"), [](auto&, auto&) {}));

    RecordSettings settings;
    settings.strUrl = m_strUrl;
    settings.strWorkDir = m_Dir.Path();
    CStationRecord station;
    std::string strWhy;
    std::string strWarning;
    ASSERT_TRUE(station.Open(settings, strWhy, strWarning)) << strWhy;
    std::vector<RecordedJob> jobs;
    std::string strError;
    ASSERT_TRUE(station.Record()->ListJobs({}, jobs, strError)) << strError;
    EXPECT_EQ(jobs.size(), 2u);
    size_t nLines = 0;
    for (size_t nAt = strWarning.find("cannot be read"); nAt != std::string::npos;
         nAt = strWarning.find("cannot be read", nAt + 1))
        ++nLines;
    EXPECT_EQ(nLines, bad.size()) << strWarning;
    for (const auto& [strName, strText] : bad) {
        EXPECT_NE(strWarning.find(strName), std::string::npos) << strWarning;
        EXPECT_TRUE(m_Dir.Exists("record-spool/bad/" + strName)) << strName;
        EXPECT_FALSE(m_Dir.Exists("record-spool/" + strName)) << strName;
    }
    EXPECT_FALSE(m_Dir.Exists("record-spool/9-good.json"));
}

TEST_P(RecordTest, ARunningJobKeepsItsHoldPastTheHoldTime)
{
    RecordSettings settings;
    settings.strUrl = m_strUrl;
    settings.strWorkDir = m_Dir.Path();
    settings.strStation = "st1";
    settings.nHoldMs = 1500;
    settings.nRenewMs = 100;
    CStationRecord running, other;
    std::string strWhy;
    ASSERT_TRUE(running.Open(settings, strWhy)) << strWhy;
    settings.strStation = "st2";
    ASSERT_TRUE(other.Open(settings, strWhy)) << strWhy;
    const JobIdentity identity = {"^587675010200^587675010201", "20260001", "5A3C0001"};
    IdentityClaim claim, stolen;
    ASSERT_TRUE(running.Guard(identity, "COM5", claim, strWhy)) << strWhy;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(other.Guard({"^587675010200^58767501020F", "20260002", "5A3C0002"}, "COM6", stolen, strWhy));
    EXPECT_NE(strWhy.find("in use by a running job (station st1"), std::string::npos) << strWhy;
    JobResult result = Result(kBoardA, JobVerdict::Installed);
    std::string strWarning;
    running.Record(result, claim, strWarning);
    EXPECT_TRUE(result.flags.empty()) << strWarning;
}

TEST_P(RecordTest, TwoStationsFlushingOneSpoolAtOnceWriteEachResultOnce)
{
    for (int i = 0; i < 20; ++i) {
        char szMac[16];
        std::snprintf(szMac, sizeof szMac, "5876750103%02X", i * 2);
        JobResult result = Result(Values(szMac, szMac, std::to_string(30000000 + i).c_str(), "5A3C1000"), JobVerdict::Failed);
        nlohmann::json entry = {{"result", JobResultToJson(result)}, {"token", ""}, {"reflash", false}};
        m_Dir.Write("record-spool/" + std::to_string(1000 + i) + "-spooled.json", entry.dump());
    }
    RecordSettings settings;
    settings.strUrl = m_strUrl;
    settings.strWorkDir = m_Dir.Path();
    CStationRecord first, second;
    std::thread other([&] {
        std::string strWhy;
        EXPECT_TRUE(second.Open(settings, strWhy)) << strWhy;
    });
    std::string strWhy;
    ASSERT_TRUE(first.Open(settings, strWhy)) << strWhy;
    other.join();
    std::vector<RecordedJob> jobs;
    std::string strError;
    ASSERT_TRUE(first.Record()->ListJobs({}, jobs, strError)) << strError;
    EXPECT_EQ(jobs.size(), 20u);
    EXPECT_TRUE(std::all_of(jobs.begin(), jobs.end(), [](const RecordedJob& job) { return job.bFromSpool; }));
}

TEST_P(RecordTest, ASpooledBoardWhoseValueWentToAnotherBoardIsRecordedFlaggedAndSaidLoudly)
{
    Run(kBoardA, JobVerdict::Installed);
    // Board B got A's MAC while the record was away; its result waited in the spool.
    JobResult spooled = Result(Values("587675010200", "587675010209", "20260002", "5A3C0002"), JobVerdict::Installed);
    nlohmann::json entry = {{"result", JobResultToJson(spooled)}, {"token", ""}, {"reflash", false}};
    m_Dir.Write("record-spool/1-b.json", entry.dump());
    RecordSettings settings;
    settings.strUrl = m_strUrl;
    settings.strWorkDir = m_Dir.Path();
    CStationRecord station;
    std::string strWhy, strWarning;
    ASSERT_TRUE(station.Open(settings, strWhy, strWarning)) << strWhy;
    EXPECT_NE(strWarning.find("IDENTITY CONFLICT in the spooled job 1-b.json"), std::string::npos) << strWarning;
    std::vector<RecordedJob> jobs;
    std::string strError;
    ASSERT_TRUE(station.Record()->ListJobs({}, jobs, strError)) << strError;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(HasFlag(jobs[1].result, kFlagConflict));
}

TEST_P(RecordTest, AResultNeitherRecordedNorSpooledIsFlaggedAndNeverLooksGood)
{
    RecordSettings settings;
    settings.strUrl = m_strUrl;
    settings.strWorkDir = m_Dir.Path();
    m_Dir.Write("record-spool", "a file where the spool folder should be, as on a full or broken disk");
    CStationRecord station;
    std::string strWhy;
    ASSERT_TRUE(station.Open(settings, strWhy)) << strWhy;
    SqlError error;
    auto pDb = OpenSqlConnection(m_strUrl, kBusyMs, error);
    ASSERT_TRUE(pDb->ExecScript("ALTER TABLE jobs RENAME TO jobs_away", error)) << error.strText;
    JobResult result = Result(kBoardA, JobVerdict::Installed);
    std::string strWarning;
    station.Record(result, IdentityClaim{}, strWarning);
    EXPECT_TRUE(HasFlag(result, kFlagUnrecorded));
    EXPECT_NE(strWarning.find("THIS JOB IS NOT RECORDED"), std::string::npos) << strWarning;
    EXPECT_EQ(ExitCodeOf(result), 4);
}

namespace {

// The database server and every backend but the test's own, paused (SIGSTOP) while the object
// lives: a server that takes connections and statements but answers none.
class CPausedServer {
public:
    explicit CPausedServer(ISqlConnection& db)
    {
        std::vector<SqlRow> rows;
        SqlError error;
        EXPECT_TRUE(db.Exec("SELECT pid FROM pg_stat_activity WHERE backend_type = 'client backend' AND "
                            "pid <> pg_backend_pid()",
                            {}, &rows, error))
            << error.strText;
        for (const SqlRow& row : rows)
            m_Pids.push_back(std::stoi(row[0].value_or("0")));
        rows.clear();
        EXPECT_TRUE(db.Exec("SELECT pg_backend_pid()", {}, &rows, error)) << error.strText;
        std::ifstream stat("/proc/" + rows.at(0)[0].value_or("0") + "/stat");
        std::string strPid, strName, strState;
        int nParent = 0;
        stat >> strPid >> strName >> strState >> nParent;   // a backend's parent is the server
        m_Pids.push_back(nParent);
        for (pid_t pid : m_Pids)
            EXPECT_EQ(kill(pid, SIGSTOP), 0) << pid;
    }
    ~CPausedServer()
    {
        for (pid_t pid : m_Pids)
            kill(pid, SIGCONT);
    }

private:
    std::vector<pid_t> m_Pids;
};

class CRunLog : public IBoardRunObserver {
public:
    void OnJobLog(const std::string&) override {}
    void OnJobFinished(const JobResult&) override {}
};

}  // namespace

// A server that stops answering costs each call its time limit, never a hang; the refusals of a
// loop that waits for it are recorded once, as the record's fault; once the server answers again
// the station reconnects by itself and writes what it spooled meanwhile.
TEST_P(RecordTest, AStalledServerCostsACallItsTimeLimitAndIsUsedAgainWhenItAnswers)
{
    if (std::string(GetParam()) == "sqlite")
        GTEST_SKIP() << "needs a database server to pause";
    RecordSettings settings;
    settings.strUrl = m_strUrl;
    settings.strWorkDir = m_Dir.Path();
    settings.strStation = "st1";
    settings.nTimeoutMs = 300;
    CStationRecord station;
    std::string strWhy;
    ASSERT_TRUE(station.Open(settings, strWhy)) << strWhy;
    SqlError error;
    auto pDb = OpenSqlConnection(m_strUrl, kBusyMs, error);
    ASSERT_TRUE(pDb) << error.strText;
    CRunLog log;
    CBoardRun run(log, &station, {}, m_Dir.Path() + "/logs");
    BoardRunRequest request;
    request.station.strWorkDir = m_Dir.Path();
    request.identity = JobIdentity{"^587675010200^587675010201", "20260001", "5A3C0001"};
    request.strPort = "COM5";
    {
        CPausedServer paused(*pDb);
        for (int nTry = 0; nTry < 3; ++nTry) {
            const auto tStart = std::chrono::steady_clock::now();
            JobResult refused;
            EXPECT_FALSE(run.Start(request, refused));
            EXPECT_TRUE(HasFlag(refused, kFlagRecordAway));
            EXPECT_EQ(refused.cause, JobCause::RecordAway);
            EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(30));
        }
    }
    JobIdentity next = {"^587675010202^587675010203", "20260002", "5A3C0002"};
    IdentityClaim claim;
    ASSERT_TRUE(station.Guard(next, "COM5", claim, strWhy)) << strWhy;
    JobResult installed = Result(Values("587675010202", "587675010203", "20260002", "5A3C0002"), JobVerdict::Installed);
    std::string strWarning;
    station.Record(installed, claim, strWarning);
    std::vector<RecordedJob> jobs;
    std::string strError;
    ASSERT_TRUE(station.Record()->ListJobs({}, jobs, strError)) << strError;
    ASSERT_EQ(jobs.size(), 2u) << strWarning;   // three refusals in a row are one outage
    const RecordedJob& refusal = jobs[0].result.verdict == JobVerdict::Refused ? jobs[0] : jobs[1];
    EXPECT_EQ(refusal.result.verdict, JobVerdict::Refused);
    EXPECT_EQ(refusal.result.cause, JobCause::RecordAway);
}

INSTANTIATE_TEST_SUITE_P(Databases, RecordTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "sqlite" ? "Sqlite" : "Postgres";
                         });

TEST(IdentityFormat, RefusesWhatCannotGoOnABoard)
{
    IdentityValues values;
    std::string strWhy;
    auto refused = [&](const char* szMac, const char* szFactory, const char* szReg) {
        return !CheckIdentityFormat({szMac, szFactory, szReg}, values, strWhy);
    };
    EXPECT_FALSE(refused("^587675010202^587675010203", "12345678", "5A3C0001")) << strWhy;
    EXPECT_TRUE(refused("^ZZZZZZZZZZZZ^ZZZZZZZZZZZZ", "1", "1"));
    EXPECT_EQ(strWhy.rfind("请输入正确的macid  \r\n->MAC ID的格式为 ^XXXXXXXXXXXX", 0), 0u) << strWhy;
    EXPECT_TRUE(refused("^000000000000^587675010203", "1", "1"));
    EXPECT_TRUE(refused("^FFFFFFFFFFFF^587675010203", "1", "1"));
    EXPECT_TRUE(refused("^017675010202^587675010203", "1", "1"));  // multicast
    EXPECT_TRUE(refused("^587675010202^587675010202", "1", "1"));
    EXPECT_TRUE(refused("^587675010202^587675010203", "", "1"));
    EXPECT_TRUE(refused("^587675010202^587675010203", "1", "123456789"));
}

TEST(RecordUrl, APasswordNeverReachesTheTextOfAnError)
{
    CTempDir dir;
    for (const char* szUrl : {"postgresql://tovar:Pw%2F7seCret@127.0.0.1:1/tovar",
                              "postgresql://tovar:Pw/7seCret@127.0.0.1:1/tovar",
                              "postgres://127.0.0.1:1/tovar?user=tovar&password=Pw/7seCret&sslmode=disable"}) {
        RecordSettings settings;
        settings.strUrl = szUrl;
        settings.strWorkDir = dir.Path();
        CStationRecord station;
        std::string strWhy;
        EXPECT_FALSE(station.Open(settings, strWhy));
        EXPECT_NE(strWhy.find("cannot be opened"), std::string::npos) << strWhy;
        EXPECT_EQ(strWhy.find("seCret"), std::string::npos) << strWhy;
        EXPECT_EQ(strWhy.find("Pw"), std::string::npos) << strWhy;
    }
}
