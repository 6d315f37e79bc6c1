side=client port=15438 cmd=iperf -c 127.0.0.1 -p 15438 -e -i 1 -u -P 3 -b 2M -l 1272 -t 3
exit=0
