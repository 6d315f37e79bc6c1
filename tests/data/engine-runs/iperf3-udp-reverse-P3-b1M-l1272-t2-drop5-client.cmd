side=client port=15649 cmd=iperf3 -c 127.0.0.1 -p 15649 -i 1 --forceflush -u --reverse -P 3 -b 1M -l 1272 -t 2
exit=0
